// SPDX-License-Identifier: MIT
// How long an unmute press on the headset takes to show on the meeting page: the headset's input
// volume is set back with pactl on a private PulseAudio server, the real hushwick (in a private
// desktop of its own, in a call) presses Teams' button through AT-SPI, and this program reads
// the page's button label through AT-SPI until it offers "Mute". Timestamps are taken here:
// before pactl starts, and when the new label is read. Each sample starts from a muted meeting
// (a mute press first, which hushwick carries out after its 0.3 s deferral).
//
// The cold first press, side by side with the reference walker: a hushwick just started (nothing
// found yet, no call, so no poll has searched either) gets an unmute press on a muted meeting
// page, and must find the button and press it; the reference walker (reference_walk.py
// --press), a fresh process each time, searches the same page with the same reads and presses.
// Ours is timed from the headset's level coming back, which this program sets through its own
// connection to the sound server as the headset itself would (no pactl started), to the new
// label, read every 2 ms so that the reads do not keep Chromium from the search they time; the
// reference walker times itself from the start of its search.
// On the page with a list of 1,500 participants, on the 5,000-element padded page and on the
// page whose 1,500 participants each have a button "Mute participant N",
// alternating, three of each unless told.
//
// The program's own part of an unmute press (BM_OwnPartOfAnUnmutePress), with nothing added to
// the program: its objects are built here, in this process, as its main builds them, and the
// started hushwick is stopped (two of them would press the button twice). Its accessibility port
// is seen through a thin wrapper that reads the clock at the entry of performAction, the call
// that sends the DoAction; this program's own connection to the sound server, on a libpulse
// thread of its own, sets the headset's level and reads the clock when the server's change
// event for it arrives, which the server sends to every subscriber, the program's adapter among
// them, at once. The difference is the own part: the event read, the adapter's question for the
// source's new state and its answer, the headset monitor and the coordinator on the main
// thread, the hand-over to the Teams thread and the cached press up to the DoAction. Not in it:
// the server writing the event to two connections one after the other (microseconds, in an
// order this program does not choose) and the two clock reads (tens of nanoseconds, reported).
// The tray is left out: its rebuild is queued on the main thread behind the press.
//
//   press_latency_bench [--presses=N] [--cold-presses=N] [benchmark flags]

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <glib.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/hushwick_app.h"
#include "hushwick_desktop.h"
#include "linux/atspi/atspi_accessibility.h"
#include "linux/atspi/x11_desktop_windows.h"
#include "linux/audio/pulse_audio_hardware.h"
#include "linux/notify/dbus_notification_center.h"
#include "linux/power/upower_power_report.h"
#include "linux/system/blocking_pause.h"
#include "linux/system/glib_background_executor.h"
#include "linux/system/glib_glue.h"
#include "linux/system/glib_main_queue.h"
#include "linux/system/glib_worker_thread.h"
#include "linux/system/stderr_log_sink.h"
#include "linux/system/system_clock.h"
#include "linux/system/xdg_autostart_login_item.h"
#include "platform/accessibility.h"
#include "platform/application_control.h"
#include "platform/power_report.h"
#include "platform/services.h"
#include "teams/live_teams_control.h"

namespace hushwick::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::HushwickDesktop;

// The headset's source on the private sound server.
constexpr const char* kSource = "jabra_in";

HushwickDesktop* desktop = nullptr;
int presses = 50;
int coldPresses = 3;

// Reads the page until its button label starts with `prefix`; the moment it was first read so.
// Each read is a question Chromium's main thread answers: `pause` between reads keeps them from
// competing with what is timed when that is long (a cold search), at the price of up to `pause`
// on the figure.
std::optional<Clock::time_point> labelShows(const std::string& prefix,
                                            std::chrono::milliseconds limit,
                                            std::chrono::microseconds pause = {}) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const auto name = desktop->page().buttonName();
    const auto now = Clock::now();
    if (name && name->starts_with(prefix)) return now;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return std::nullopt;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index =
      static_cast<std::size_t>(std::lround(share * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

// The server's mute flag on the headset off, cleared if need be, outside what is timed: a level
// set back under the flag takes another exchange with the server (the adapter clears the flag
// first), which the headset's own presses never need; the program sets it when its in-call poll
// makes the headset follow the meeting, which now and then happens around a sample's mute press.
bool muteFlagOff() {
  const auto flag = desktop->soundServer().pactl({"get-source-mute", kSource});
  if (flag.exitStatus != 0) return false;
  if (flag.output.find("yes") == std::string::npos) return true;
  return desktop->soundServer().pactl({"set-source-mute", kSource, "0"}).exitStatus == 0;
}

// Unmute presses that may fail to reach the page in one run before it is given up: each is
// counted and reported as `missed`.
constexpr int kMissesAllowed = 5;

// A muted meeting in a call, hushwick running and its button found; empty on success.
std::string inACall() {
  if (!desktop->showPage("meeting.html?muted=1")) return "the meeting page did not show";
  if (!desktop->pressMute()) return "pactl failed";
  if (auto failure = desktop->startHushwick(); !failure.empty()) return failure;
  if (!desktop->startCall()) return "the call did not start";
  if (!labelShows("Unmute", std::chrono::seconds(10))) return "the page is not muted";
  return {};
}

void BM_UnmutePressToPageLabel(benchmark::State& state) {
  if (const auto failure = inACall(); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::vector<double> latencies;
  std::vector<double> pactlTimes;
  int missed = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    // From a muted meeting: a mute press, carried out after the deferral, then a moment for the
    // coordinator's next poll to read the state it made.
    // A mute press that meets one of the program's polls now and then does not reach the page:
    // the headset is brought back and the press made again, a few times at most.
    bool muted = false;
    for (int attempt = 0; attempt < 3 && !muted; ++attempt) {
      if (attempt > 0) {
        desktop->pressUnmute();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      muted = desktop->pressMute() && labelShows("Unmute", std::chrono::seconds(2));
    }
    if (!muted) {
      state.SkipWithError("the mute press never reached the page");
      break;
    }
    if (!muteFlagOff()) {
      state.SkipWithError("the headset's mute flag could not be cleared");
      break;
    }
    const auto settle = Clock::now() + std::chrono::milliseconds(1200);
    HushwickDesktop::waitUntil([&] { return Clock::now() >= settle; },
                               std::chrono::milliseconds(1500));

    // The headset muted by its level, as its own button does it: the press is the level coming
    // back, one pactl run.
    const auto start = Clock::now();
    if (desktop->soundServer()
            .pactl({"set-source-volume", kSource, HushwickDesktop::kLiveVolume})
            .exitStatus != 0) {
      state.SkipWithError("pactl failed");
      break;
    }
    const auto pactlDone = Clock::now();
    // Read every millisecond: back-to-back reads would keep Chromium from the click they time.
    const auto shown = labelShows("Mute", std::chrono::seconds(5), std::chrono::milliseconds(1));
    if (!shown) {
      // Counted and reported, not timed; the next sample starts with a mute press all the same.
      state.SetIterationTime(0.0);
      if (++missed > kMissesAllowed) {
        state.SkipWithError("unmute presses keep missing the page");
        break;
      }
      continue;
    }
    const std::chrono::duration<double, std::milli> took = *shown - start;
    const std::chrono::duration<double, std::milli> pactl = pactlDone - start;
    latencies.push_back(took.count());
    pactlTimes.push_back(pactl.count());
    state.SetIterationTime(took.count() / 1000.0);
  }
  state.counters["median_ms"] = percentile(latencies, 0.5);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["max_ms"] = percentile(latencies, 1.0);
  // Of which the pactl run itself (process start, connection, the volume change).
  state.counters["pactl_median_ms"] = percentile(pactlTimes, 0.5);
  state.counters["missed"] = missed;
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// ---------------------------------------------------------------------------------------------
// The program's own part of an unmute press, measured in this process

// The accessibility port as the program uses it, forwarded call for call to the real adapter;
// the one thing added is a clock read at the entry of performAction, the call that sends the
// DoAction, made on the Teams thread.
class PressClock final : public Accessibility {
 public:
  explicit PressClock(Accessibility& adapter) : adapter_(&adapter) {}

  // How many presses were asked for, and when the last one was.
  [[nodiscard]] std::uint64_t presses() const { return presses_.load(std::memory_order_acquire); }
  [[nodiscard]] Clock::time_point lastPress() const {
    return Clock::time_point(Clock::duration(lastPress_.load(std::memory_order_relaxed)));
  }

  bool isProcessTrusted() override { return adapter_->isProcessTrusted(); }
  void setTrustListener(std::function<void()> changed) override {
    adapter_->setTrustListener(std::move(changed));
  }
  void promptForTrust() override { adapter_->promptForTrust(); }
  AccessibilityElement createApplication(std::int32_t processIdentifier) override {
    return adapter_->createApplication(processIdentifier);
  }
  AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) override {
    return adapter_->setMessagingTimeout(element, seconds);
  }
  AXError setBooleanAttributeTrue(const AccessibilityElement& element,
                                  std::string_view attribute) override {
    return adapter_->setBooleanAttributeTrue(element, attribute);
  }
  AXError copyAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                             AttributeValue& value) override {
    return adapter_->copyAttributeValue(element, attribute, value);
  }
  AXError copyElementsWithRoles(const AccessibilityElement& root,
                                std::span<const std::string_view> roles, std::size_t limit,
                                const ListedFilter& filter,
                                std::vector<FoundElement>& found) override {
    return adapter_->copyElementsWithRoles(root, roles, limit, filter, found);
  }
  AXError copyFirstElementsWithRoles(const AccessibilityElement& root,
                                     std::span<const std::string_view> roles,
                                     std::vector<AccessibilityElement>& found) override {
    return adapter_->copyFirstElementsWithRoles(root, roles, found);
  }
  AXError performAction(const AccessibilityElement& element, std::string_view action) override {
    const auto now = Clock::now();
    lastPress_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    presses_.fetch_add(1, std::memory_order_release);
    return adapter_->performAction(element, action);
  }

 private:
  Accessibility* adapter_;
  std::atomic<Clock::rep> lastPress_{0};
  std::atomic<std::uint64_t> presses_{0};
};

// Quitting is never asked for here.
class NoQuit final : public ApplicationControl {
 public:
  void terminate() override {}
};

// The program's objects, built and wired as its main builds them (src/linux/main.cpp), the
// accessibility port behind PressClock. Left out: the instance name on the session bus (nothing
// on the press path) and the tray, whose rebuild after each announcement is queued on the main
// thread behind the work that announced it; HushwickApp::body() is called once, as the tray's
// first build does, to make the coordinator and the menu.
struct InProcessHushwick {
  explicit InProcessHushwick(LogSink& sink) : logSink(&sink) {
    services.mainQueue = &mainQueue;
    services.clock = &clock;
    services.logSink = logSink;
    services.audio = &audio;
    services.accessibility = &pressClock;
    services.runningApplications = &accessibility;
    services.background = &background;
    services.powerReport = powerReport.get();
    services.notifications = &notifications;
    services.loginItem = &loginItem;
    services.application = &application;
    services.pause = &pause;
    services.desktopWindows = &desktopWindows;
    teams = std::make_unique<LiveTeamsControl>(services, teamsThread);
    app = std::make_unique<HushwickApp>(services, *teams);
    app->body();
  }
  InProcessHushwick(const InProcessHushwick&) = delete;
  InProcessHushwick& operator=(const InProcessHushwick&) = delete;
  ~InProcessHushwick() {
    app.reset();
    teams.reset();
  }

  LogSink* logSink;
  linux_platform::GlibMainQueue mainQueue;
  linux_platform::SystemClock clock;
  linux_platform::PulseAudioHardware audio{*logSink};
  // As the program does, so that the headset plugged in before start-up is attached at once.
  bool mirrored = audio.waitForFirstMirror();
  linux_platform::AtspiAccessibility accessibility{*logSink};
  PressClock pressClock{accessibility};
  // Made after the adapter it uses and joined before it goes.
  linux_platform::GlibWorkerThread teamsThread{"hushwick-teams"};
  std::unique_ptr<PowerReportSource> powerReport =
      std::make_unique<linux_platform::UPowerPowerReport>(*logSink);
  linux_platform::GlibBackgroundExecutor background;
  linux_platform::DbusNotificationCenter notifications{*logSink};
  linux_platform::XdgAutostartLoginItem loginItem;
  NoQuit application;
  linux_platform::BlockingPause pause;
  linux_platform::X11DesktopWindows desktopWindows;
  Services services;
  std::unique_ptr<LiveTeamsControl> teams;
  std::unique_ptr<HushwickApp> app;
};

// A connection of this benchmark's own to the sound server, run by a libpulse thread of its own:
// it sets the headset's level, and notes when the server's change event for the headset's
// source arrives. The server sends that event to all its subscribers in one go, the program's
// adapter among them, so its arrival here stands for its arrival there.
class HeadsetLine {
 public:
  HeadsetLine() : mainloop_(pa_threaded_mainloop_new()) {}
  HeadsetLine(const HeadsetLine&) = delete;
  HeadsetLine& operator=(const HeadsetLine&) = delete;
  ~HeadsetLine() {
    if (mainloop_ == nullptr) return;
    pa_threaded_mainloop_stop(mainloop_);
    if (context_ != nullptr) {
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(mainloop_);
  }

  // Connects, subscribes to source changes and finds the source; empty on success.
  std::string connect(const char* source) {
    if (mainloop_ == nullptr || pa_threaded_mainloop_start(mainloop_) < 0) {
      return "no libpulse thread";
    }
    source_ = source;
    Locked locked(mainloop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "hushwick-bench");
    if (context_ == nullptr) return "no libpulse context";
    pa_context_set_state_callback(context_, &HeadsetLine::signal, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return "no sound server";
    }
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return "the sound server refused the connection";
      pa_threaded_mainloop_wait(mainloop_);
    }
    pa_context_set_subscribe_callback(context_, &HeadsetLine::onEvent, this);
    if (!finish(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE, &HeadsetLine::done,
                                     this))) {
      return "the subscription failed";
    }
    if (!readSource()) return std::string("no source ") + source;
    return {};
  }

  // The next change event of the headset's source is noted; one noted before is forgotten.
  void arm() {
    eventAt_.store(0, std::memory_order_relaxed);
    armed_.store(true, std::memory_order_release);
  }
  [[nodiscard]] std::optional<Clock::time_point> eventAt() const {
    const Clock::rep at = eventAt_.load(std::memory_order_acquire);
    if (at == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }

  // A press of the headset's button: its level to `volume`, on every channel. Not waited for.
  bool setLevel(pa_volume_t volume) {
    Locked locked(mainloop_);
    pa_cvolume levels;
    pa_cvolume_set(&levels, channels_, volume);
    pa_operation* operation =
        pa_context_set_source_volume_by_name(context_, source_.c_str(), &levels, nullptr, nullptr);
    if (operation == nullptr) return false;
    pa_operation_unref(operation);
    return true;
  }

  // The server's mute flag on the source, read afresh; none when it could not be read.
  std::optional<bool> muteFlag() {
    Locked locked(mainloop_);
    if (!readSource()) return std::nullopt;
    return muted_;
  }

 private:
  // libpulse's lock, held while this thread calls into the context.
  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Locked() { pa_threaded_mainloop_unlock(mainloop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  // Waits (the lock held) until `operation` has ended; false when it could not start.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(mainloop_);
    }
    pa_operation_unref(operation);
    return true;
  }

  bool readSource() {
    found_ = false;
    return finish(pa_context_get_source_info_by_name(context_, source_.c_str(),
                                                     &HeadsetLine::onSource, this)) &&
           found_;
  }

  static void signal(pa_context* /*context*/, void* self) {
    pa_threaded_mainloop_signal(static_cast<HeadsetLine*>(self)->mainloop_, 0);
  }
  static void done(pa_context* context, int /*success*/, void* self) { signal(context, self); }
  static void onSource(pa_context* context, const pa_source_info* info, int eol, void* self) {
    auto* line = static_cast<HeadsetLine*>(self);
    if (eol == 0 && info != nullptr) {
      line->index_ = info->index;
      line->channels_ = info->volume.channels;
      line->muted_ = info->mute != 0;
      line->found_ = true;
    }
    if (eol != 0) signal(context, self);
  }
  // On libpulse's thread, as soon as the event has been read from the server.
  static void onEvent(pa_context* /*context*/, pa_subscription_event_type_t type,
                      std::uint32_t index, void* self) {
    const auto now = Clock::now();
    auto* line = static_cast<HeadsetLine*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE ||
        index != line->index_) {
      return;
    }
    if (!line->armed_.exchange(false, std::memory_order_acq_rel)) return;
    line->eventAt_.store(now.time_since_epoch().count(), std::memory_order_release);
  }

  pa_threaded_mainloop* mainloop_;
  pa_context* context_ = nullptr;
  std::string source_;
  // Of the source, as last read (under libpulse's lock).
  std::uint32_t index_ = PA_INVALID_INDEX;
  std::uint8_t channels_ = 1;
  bool muted_ = false;
  bool found_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<Clock::rep> eventAt_{0};
};

// Runs the main loop, as the program's main thread does, until the program has asked for a
// press after `before` presses, at most `limit`. Nothing else wakes the loop: the press's own
// completion, handed back to the main thread, ends the wait.
bool pressAskedFor(const PressClock& pressClock, std::uint64_t before,
                   std::chrono::milliseconds limit) {
  bool late = false;
  linux_platform::GlibSource deadline = linux_platform::GlibSource::timeout(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (pressClock.presses() == before && !late) g_main_context_iteration(nullptr, TRUE);
  return pressClock.presses() > before;
}

// What one read of the clock costs here, in nanoseconds: the price of the wrapper's one read.
double clockReadNanoseconds() {
  constexpr int kReads = 100000;
  Clock::rep sink = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kReads; ++i) sink ^= Clock::now().time_since_epoch().count();
  const auto took = Clock::now() - start;
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double, std::nano>(took).count() / kReads;
}

// ---------------------------------------------------------------------------------------------
// The cold first press, beside the reference walker

// The level the headset comes back to, as HushwickDesktop::pressUnmute sets it.
constexpr auto kLiveLevel = static_cast<pa_volume_t>(PA_VOLUME_NORM * 6 / 10);

// A cold press's time, and what Chromium's browser process spent meanwhile.
struct ColdPress {
  double milliseconds = 0.0;
  double browserMilliseconds = 0.0;
};

double browserMicroseconds() {
  return test_support::processMicroseconds(desktop->session().chromiumPid());
}

// One cold press by a hushwick started for it: from the headset's level coming back (set through
// the benchmark's own connection to the sound server, as the headset's own press changes it,
// with no tool started) to the page's new label.
std::optional<ColdPress> hushwickColdPress(HeadsetLine& line) {
  if (!desktop->pressMute()) return std::nullopt;  // the headset muted before the program starts
  if (!desktop->startHushwick().empty()) return std::nullopt;
  // Its start-up over (the headset attached, the first poll second gone by) before the press.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const double browserBefore = browserMicroseconds();
  const auto start = Clock::now();
  std::optional<Clock::time_point> shown;
  if (line.setLevel(kLiveLevel)) {
    shown = labelShows("Mute", std::chrono::seconds(10), std::chrono::milliseconds(2));
  }
  const double browserAfter = browserMicroseconds();
  desktop->stopHushwick();
  if (!shown) return std::nullopt;
  return ColdPress{std::chrono::duration<double, std::milli>(*shown - start).count(),
                   (browserAfter - browserBefore) / 1000.0};
}

// One cold press by the reference walker, a process of its own that reports its own time.
// Chromium's time is taken around the whole process, its start and its application's lookup
// included, and is so an upper bound.
std::optional<ColdPress> referenceColdPress() {
  const double browserBefore = browserMicroseconds();
  const auto result = test_support::runCommand(
      {"/usr/bin/python3", std::string(HUSHWICK_BENCH_DIR) + "/reference_walk.py", "--press",
       "--pid=" + std::to_string(desktop->session().chromiumPid())});
  const double browserAfter = browserMicroseconds();
  const auto at = result.output.find("\"press_ms\": ");
  if (result.exitStatus != 0 || at == std::string::npos) {
    std::fprintf(stderr, "reference press failed:\n%s\n", result.output.c_str());
    return std::nullopt;
  }
  return ColdPress{std::strtod(result.output.c_str() + at + 12, nullptr),
                   (browserAfter - browserBefore) / 1000.0};
}

// The page back to muted for the next press, clicked from outside.
bool backToMuted() {
  return desktop->page().pressButton() && labelShows("Unmute", std::chrono::seconds(10));
}

void BM_ColdFirstUnmutePress(benchmark::State& state, const std::string& page) {
  if (!desktop->showPage(page) || !labelShows("Unmute", std::chrono::seconds(30))) {
    state.SkipWithError("the muted meeting page did not show");
    return;
  }
  // The page builds its list after load; the first reads after that wake the tree.
  const auto settle = Clock::now() + std::chrono::seconds(2);
  HushwickDesktop::waitUntil([&] { return Clock::now() >= settle; }, std::chrono::seconds(3));
  HeadsetLine line;
  if (const auto failure = line.connect(kSource); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::vector<double> ours;
  std::vector<double> reference;
  std::vector<double> oursInBrowser;
  std::vector<double> referenceInBrowser;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    const auto mine = hushwickColdPress(line);
    if (!mine || !backToMuted()) {
      state.SkipWithError("hushwick's cold press never reached the page");
      break;
    }
    const auto theirs = referenceColdPress();
    if (!theirs || !backToMuted()) {
      state.SkipWithError("the reference press never reached the page");
      break;
    }
    ours.push_back(mine->milliseconds);
    reference.push_back(theirs->milliseconds);
    oursInBrowser.push_back(mine->browserMilliseconds);
    referenceInBrowser.push_back(theirs->browserMilliseconds);
    state.SetIterationTime(mine->milliseconds / 1000.0);
  }
  state.counters["median_ms"] = median(ours);
  state.counters["reference_median_ms"] = median(reference);
  state.counters["reference_over_ours"] =
      median(ours) > 0.0 ? median(reference) / median(ours) : 0.0;
  state.counters["browser_cpu_median_ms"] = median(oursInBrowser);
  state.counters["reference_browser_cpu_median_ms"] = median(referenceInBrowser);
}

void BM_OwnPartOfAnUnmutePress(benchmark::State& state) {
  constexpr auto kLimit = std::chrono::seconds(5);
  // The program runs here instead: a second one would press the button too.
  desktop->stopHushwick();
  if (!desktop->showPage("meeting.html?muted=1") || !desktop->pressMute()) {
    state.SkipWithError("the muted meeting page did not show");
    return;
  }
  HeadsetLine line;
  if (const auto failure = line.connect(kSource); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  // The program's log lines go to a file, as they do when it is started by the benchmarks.
  const std::string logPath = desktop->dir() + "/own-part.log";
  const int logFile = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFile < 0) {
    state.SkipWithError("no log file");
    return;
  }
  std::vector<double> parts;
  int missed = 0;
  {
    linux_platform::StderrLogSink logSink(logFile);
    InProcessHushwick program(logSink);
    // The program's main thread is this one: a pause runs its main loop meanwhile.
    const auto runProgramFor = [](std::chrono::milliseconds span) {
      const auto until = Clock::now() + span;
      HushwickDesktop::waitUntil([&] { return Clock::now() >= until; },
                                 span + std::chrono::milliseconds(300));
    };
    // In a call, with the button found and read by a poll.
    const bool ready = program.mirrored && desktop->startCall() &&
                       HushwickDesktop::waitUntil(
                           [&] { return program.app->coordinator().teamsMuted().has_value(); },
                           std::chrono::seconds(15));
    if (!ready) state.SkipWithError("no call, or the program never read the button");
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
      if (!ready) break;
      // From a muted meeting: a mute press, carried out after the deferral, then a moment for
      // the coordinator's next poll to read the state it made.
      // A mute press that meets one of the program's polls now and then does not reach the
      // page: the headset is brought back and the press made again, a few times at most.
      bool muted = false;
      for (int attempt = 0; attempt < 3 && !muted; ++attempt) {
        if (attempt > 0) {
          line.setLevel(kLiveLevel);
          runProgramFor(std::chrono::milliseconds(1500));
        }
        muted = line.setLevel(PA_VOLUME_MUTED) &&
                desktop->page().waitForButtonName("Unmute", std::chrono::seconds(2));
      }
      if (!muted) {
        state.SkipWithError("the mute press never reached the page");
        break;
      }
      if (!muteFlagOff() || line.muteFlag() != false) {
        state.SkipWithError("the headset's mute flag could not be cleared");
        break;
      }
      runProgramFor(std::chrono::milliseconds(1200));

      const std::uint64_t before = program.pressClock.presses();
      line.arm();
      if (!line.setLevel(kLiveLevel) || !pressAskedFor(program.pressClock, before, kLimit)) {
        // Counted and reported, not timed; the next sample starts with a mute press all the
        // same.
        state.SetIterationTime(0.0);
        if (++missed > kMissesAllowed) {
          state.SkipWithError("unmute presses keep missing the accessibility port");
          break;
        }
        continue;
      }
      const auto eventAt = line.eventAt();
      if (!eventAt) {
        state.SkipWithError("the sound server's change event never arrived here");
        break;
      }
      const std::chrono::duration<double, std::milli> part =
          program.pressClock.lastPress() - *eventAt;
      // This program's libpulse thread may wake later than the program's main thread, rarely by
      // more than the whole part: such a sample is kept as it came out, below zero.
      parts.push_back(part.count());
      state.SetIterationTime(std::max(part.count(), 0.0) / 1000.0);
      if (!desktop->page().waitForButtonName("Mute", kLimit)) {
        state.SkipWithError("the unmute press never reached the page");
        break;
      }
    }
    desktop->endCall();
  }
  close(logFile);
  state.counters["samples"] = static_cast<double>(parts.size());
  state.counters["missed"] = missed;
  state.counters["median_ms"] = percentile(parts, 0.5);
  state.counters["p95_ms"] = percentile(parts, 0.95);
  state.counters["min_ms"] = percentile(parts, 0.0);
  state.counters["max_ms"] = percentile(parts, 1.0);
  state.counters["clock_read_ns"] = clockReadNanoseconds();
}

std::optional<std::string> takeFlag(int& argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
    std::string value = argv[i] + prefix.size();
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return value;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace hushwick::bench

int main(int argc, char** argv) {
  using namespace hushwick::bench;
  presses = std::atoi(takeFlag(argc, argv, "presses").value_or("50").c_str());
  coldPresses = std::atoi(takeFlag(argc, argv, "cold-presses").value_or("3").c_str());
  benchmark::Initialize(&argc, argv);
  if (const auto missing = HushwickDesktop::missingProgram(); !missing.empty()) {
    std::fprintf(stderr, "%s is not installed\n", missing.c_str());
    return 1;
  }
  HushwickDesktop session(HUSHWICK_PROGRAM, HUSHWICK_E2E_PAGES);
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  };
  if (const auto failure = session.start(); !failure.empty()) return fail(failure);
  desktop = &session;
  if (!session.plugInHeadset()) return fail("the headset could not be plugged in");

  // The cold presses first: each starts a hushwick of its own.
  const std::pair<const char*, const char*> coldPages[] = {
      {"BM_ColdFirstUnmutePress/list1500", "meeting_padded.html?pad=0&list=1500&muted=1"},
      {"BM_ColdFirstUnmutePress/padded5000", "meeting_padded.html?pad=3000&muted=1"},
      {"BM_ColdFirstUnmutePress/participants1500",
       "meeting_padded.html?pad=0&list=1500&buttons=1&muted=1"},
  };
  for (const auto& [name, page] : coldPages) {
    benchmark::RegisterBenchmark(name, BM_ColdFirstUnmutePress, std::string(page))
        ->Iterations(coldPresses)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }

  // Then the presses in a call, by one hushwick that found the button at its first poll.
  benchmark::RegisterBenchmark("BM_UnmutePressToPageLabel", BM_UnmutePressToPageLabel)
      ->Iterations(presses)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // And the program's own part of the same presses, the program built in this process.
  benchmark::RegisterBenchmark("BM_OwnPartOfAnUnmutePress", BM_OwnPartOfAnUnmutePress)
      ->Iterations(presses)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  session.stopHushwick();
  return 0;
}
