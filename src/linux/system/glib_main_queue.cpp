// SPDX-License-Identifier: MIT
#include "linux/system/glib_main_queue.h"

#include <algorithm>
#include <cmath>

namespace hushwick::linux_platform {

namespace {

// Longer delays are clamped; they are far beyond anything the program schedules and keep the
// microsecond arithmetic clear of overflow.
constexpr double kLongestDelaySeconds = 1e12;
// A repeating timer never fires more often than this, so a zero interval cannot spin the loop.
constexpr guint kShortestIntervalMs = 1;

guint toTimeoutMs(double seconds) {
  const double ms = std::ceil(seconds * 1000.0);
  if (!(ms > 0.0)) return 0;
  if (ms >= static_cast<double>(G_MAXUINT)) return G_MAXUINT;
  return static_cast<guint>(ms);
}

}  // namespace

struct GlibMainQueue::HandOverSource {
  GSource base;
  GlibMainQueue* queue;
};

const GSourceFuncs GlibMainQueue::kHandOverFuncs = {&GlibMainQueue::handOverPrepare,
                                                    &GlibMainQueue::handOverCheck,
                                                    &GlibMainQueue::handOverDispatch,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr};

struct GlibMainQueue::TimerState : std::enable_shared_from_this<TimerState> {
  explicit TimerState(std::function<void()> a) : action(std::move(a)) {}
  std::function<void()> action;
  GlibSource source;

  static gboolean fire(gpointer data) {
    // The action may destroy the timer that owns this state; keep it alive until we return.
    const auto keep = static_cast<TimerState*>(data)->shared_from_this();
    keep->action();
    return G_SOURCE_CONTINUE;
  }
};

class GlibMainQueue::Timer final : public RepeatingTimer {
 public:
  explicit Timer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  ~Timer() override { state_->source.reset(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void invalidate() override { state_->source.reset(); }

 private:
  std::shared_ptr<TimerState> state_;
};

GlibMainQueue::GlibMainQueue()
    : context_(g_main_context_default()), mainThread_(std::this_thread::get_id()) {
  GSource* source = g_source_new(const_cast<GSourceFuncs*>(&kHandOverFuncs),  // NOLINT
                                 sizeof(HandOverSource));
  reinterpret_cast<HandOverSource*>(source)->queue = this;  // NOLINT: GSource subclassing
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_name(source, "hushwick main queue hand-over");
  handOverSource_ = GlibSource::attach(source, nullptr, nullptr, context_);
}

GlibMainQueue::~GlibMainQueue() {
  for (const auto& weak : timers_) {
    if (auto timer = weak.lock()) timer->source.reset();
  }
  delayTimer_.reset();
  handOverSource_.reset();
}

bool GlibMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void GlibMainQueue::asyncAfter(double delaySeconds, WorkItem item) {
  HUSHWICK_ASSERT_MAIN_THREAD(*this);
  // NaN and negative delays mean "as soon as possible".
  const double delay = delaySeconds > 0.0 ? std::min(delaySeconds, kLongestDelaySeconds) : 0.0;
  const std::int64_t due = g_get_monotonic_time() + std::llround(delay * 1e6);
  delayed_.emplace(DueKey{due, sequence_++}, std::move(item));
  armDelayTimer();
}

void GlibMainQueue::armDelayTimer() {
  if (delayed_.empty()) {
    delayTimer_.reset();
    return;
  }
  const std::int64_t due = delayed_.begin()->first.first;
  if (delayTimer_ && armedFor_ == due) return;

  // GLib's timeout fires no earlier than its interval after creation, so rounding the wait up
  // to whole milliseconds guarantees the earliest item is due when the callback runs.
  const std::int64_t waitUs = std::max<std::int64_t>(0, due - g_get_monotonic_time());
  delayTimer_ = GlibSource::timeout(toTimeoutMs(static_cast<double>(waitUs) / 1e6),
                                    &GlibMainQueue::onDelayTimer, this, context_);
  g_source_set_name(delayTimer_.get(), "hushwick main queue delayed items");
  armedFor_ = due;
}

gboolean GlibMainQueue::onDelayTimer(gpointer self) {
  static_cast<GlibMainQueue*>(self)->runDueItems();
  return G_SOURCE_REMOVE;
}

void GlibMainQueue::runDueItems() {
  delayTimer_.reset();
  const auto watch = lifetime_.watch();
  // Only what is due now: items scheduled from inside an item wait for the next iteration, so
  // other sources (input, hand-overs) are not starved.
  const std::int64_t now = g_get_monotonic_time();
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    auto node = delayed_.extract(delayed_.begin());
    node.mapped().perform();
    if (watch.expired()) return;
  }
  armDelayTimer();
}

void GlibMainQueue::async(std::function<void()> work) {
  {
    const std::lock_guard lock(handOverMutex_);
    handOvers_.push_back(std::move(work));
  }
  // Thread-safe: interrupts a poll in progress so the hand-over source is prepared again.
  g_main_context_wakeup(context_);
}

bool GlibMainQueue::hasHandOvers() const {
  const std::lock_guard lock(handOverMutex_);
  return !handOvers_.empty();
}

void GlibMainQueue::runHandOvers() {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(handOverMutex_);
    batch.swap(handOvers_);
  }
  const auto watch = lifetime_.watch();
  for (auto& work : batch) {
    work();
    if (watch.expired()) return;
  }
}

gboolean GlibMainQueue::handOverPrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<HandOverSource*>(source)->queue->hasHandOvers();  // NOLINT
}

gboolean GlibMainQueue::handOverCheck(GSource* source) {
  return reinterpret_cast<HandOverSource*>(source)->queue->hasHandOvers();  // NOLINT
}

gboolean GlibMainQueue::handOverDispatch(GSource* source, GSourceFunc /*callback*/,
                                         gpointer /*data*/) {
  reinterpret_cast<HandOverSource*>(source)->queue->runHandOvers();  // NOLINT
  return G_SOURCE_CONTINUE;
}

std::unique_ptr<RepeatingTimer> GlibMainQueue::scheduleRepeating(double intervalSeconds,
                                                                 std::function<void()> action) {
  HUSHWICK_ASSERT_MAIN_THREAD(*this);
  std::erase_if(timers_, [](const auto& weak) { return weak.expired(); });

  auto state = std::make_shared<TimerState>(std::move(action));
  // GLib re-arms a repeating timeout one interval after each dispatch.
  state->source = GlibSource::timeout(std::max(kShortestIntervalMs, toTimeoutMs(intervalSeconds)),
                                      &TimerState::fire, state.get(), context_);
  g_source_set_name(state->source.get(), "hushwick repeating timer");
  timers_.push_back(state);
  return std::make_unique<Timer>(std::move(state));
}

}  // namespace hushwick::linux_platform
