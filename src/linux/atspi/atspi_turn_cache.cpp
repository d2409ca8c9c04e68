// SPDX-License-Identifier: MIT
#include "linux/atspi/atspi_turn_cache.h"

#include <iterator>
#include <utility>

#include "linux/atspi/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

// Messages asked ahead and not yet answered, at most.
constexpr std::size_t kAheadWindow = 256;

DBusMessagePtr question(const AtspiElement& element, AtspiRead read) {
  using namespace atspi_wire;
  const std::string& busName = element.busName();
  const std::string& path = element.path();
  switch (read) {
    case AtspiRead::state:
      return methodCall(busName, path, kAccessibleInterface, "GetState");
    case AtspiRead::role:
      return methodCall(busName, path, kAccessibleInterface, "GetRole");
    case AtspiRead::children:
      return methodCall(busName, path, kAccessibleInterface, "GetChildren");
    case AtspiRead::name:
      return propertyGet(busName, path, kAccessibleInterface, "Name");
    case AtspiRead::description:
      return propertyGet(busName, path, kAccessibleInterface, "Description");
    case AtspiRead::attributes:
      return methodCall(busName, path, kAccessibleInterface, "GetAttributes");
    case AtspiRead::properties:
      return allProperties(busName, path, kAccessibleInterface);
    case AtspiRead::count:
      break;
  }
  return {};
}

}  // namespace

void AtspiTurnCache::beginTurn() {
  ++turn_;
  // Elements listed in the turn that ended are asked nothing ahead in the next one.
  ahead_.clear();
  // Replies to calls dropped unanswered (a walk that stopped early, an earlier turn's) wait in
  // the incoming queue until dispatched, and so do the events an application sends to its
  // direct connections while another program listens for them: dropped here, so that neither
  // piles up between polls.
  connections_.drainIncoming();
}

void AtspiTurnCache::armTurnEnd() {
  if (turnEnd_) return;
  // The main loop delivers the page's changes: once it has run, what was read before is asked
  // again.
  turnEnd_ = GlibSource::idle(
      [](gpointer self) -> gboolean {
        auto* cache = static_cast<AtspiTurnCache*>(self);
        cache->beginTurn();
        cache->turnEnd_.reset();
        return G_SOURCE_REMOVE;
      },
      this, g_main_context_get_thread_default());
}

void AtspiTurnCache::ask(const AtspiElement& element, AtspiRead read) {
  AtspiAnswers& answers = element.answers;
  if (answers.turn != turn_) {
    // Answers of an earlier turn are never used; calls still in flight are cancelled.
    answers = AtspiAnswers{};
    answers.turn = turn_;
  }
  auto& slot = answers[read];
  if (slot.asked) return;
  slot.asked = true;
  slot.call = connections_.send(question(element, read));
  // Whatever this answer turns out to be (a timeout included), it is kept only until the loop
  // runs: a later operation asks again.
  armTurnEnd();
}

void AtspiTurnCache::keep(const AtspiElement& element, AtspiRead read, DBusMessagePtr reply) {
  AtspiAnswers& answers = element.answers;
  if (answers.turn != turn_) {
    answers = AtspiAnswers{};
    answers.turn = turn_;
  }
  auto& slot = answers[read];
  slot.asked = true;
  slot.call = AtspiPendingCall{};
  slot.reply = std::move(reply);
  if (read == AtspiRead::properties) answers.properties.reset();
}

DBusMessage* AtspiTurnCache::answer(const AtspiElement& element, AtspiRead read) {
  ask(element, read);
  auto& slot = element.answers[read];
  if (!slot.reply && slot.call) slot.reply = slot.call.wait();
  return slot.reply.get();
}

const std::optional<atspi_wire::AccessibleProperties>& AtspiTurnCache::properties(
    const AtspiElement& element) {
  DBusMessage* reply = answer(element, AtspiRead::properties);
  AtspiAnswers& answers = element.answers;
  if (!answers.properties) answers.properties = atspi_wire::accessibleProperties(reply);
  return *answers.properties;
}

AXError AtspiTurnCache::confirm(const AtspiElement& element) {
  if (element.confirmedTurn == turn_) return kAXErrorSuccess;
  if (connections_.isGone(element.busName())) return kAXErrorInvalidUIElement;
  // Asked of the application, not of the bus: a dead process can never answer it, and a live
  // one reports an element it no longer has as unknown or defunct.
  DBusMessage* reply = answer(element, AtspiRead::state);
  if (reply == nullptr) return kAXErrorCannotComplete;
  if (const AXError code = connections_.replyError(element.busName(), reply);
      code != kAXErrorSuccess) {
    return code;
  }
  const auto defunct = atspi_wire::defunctReply(reply);
  if (!defunct) return kAXErrorFailure;
  if (*defunct) return kAXErrorInvalidUIElement;
  element.confirmedTurn = turn_;
  armTurnEnd();
  return kAXErrorSuccess;
}

AXError AtspiTurnCache::recheck(const AtspiElement& element, AXError whenAlive) {
  element.confirmedTurn = 0;
  element.answers[AtspiRead::state] = AtspiAnswers::Slot{};
  const AXError code = confirm(element);
  return code != kAXErrorSuccess ? code : whenAlive;
}

std::shared_ptr<AtspiElement> AtspiTurnCache::listed(std::string busName, std::string path) {
  auto child = std::make_shared<AtspiElement>(std::move(busName), std::move(path), turn_);
  ahead_.push_back(child);
  return child;
}

void AtspiTurnCache::askAhead() {
  // Two questions per element; a bounded window keeps a wide level from flooding the bus and
  // piling up replies that an early stop would throw away.
  while (connections_.inFlight() + 2 <= kAheadWindow && !ahead_.empty()) {
    const auto element = ahead_.front().lock();
    ahead_.pop_front();
    if (!element || element->confirmedTurn != turn_) continue;
    ask(*element, AtspiRead::role);
    ask(*element, AtspiRead::children);
  }
}

}  // namespace hushwick::linux_platform
