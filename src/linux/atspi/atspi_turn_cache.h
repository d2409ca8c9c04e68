// SPDX-License-Identifier: MIT
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "linux/atspi/atspi_connections.h"
#include "linux/atspi/atspi_element.h"
#include "linux/system/glib_glue.h"
#include "platform/accessibility.h"

namespace hushwick::linux_platform {

// Answers asked of the applications, each used only in the turn that asked it and kept for the
// rest of that turn, and the questions sent ahead of the walk that will ask them.
//
// Listing an element's children also sends, without waiting, the role and children questions
// for each child (a bounded number in flight, in the order a breadth-first walk reads them), so
// that a walk pays for a few round trips per level of the tree rather than several per element.
// An element is checked with one live message (its state) in the first read of each turn;
// elements listed as children of a checked element during the same turn need no check of their
// own. A turn ends whenever the main loop runs, and whenever the owner begins a new one.
class AtspiTurnCache {
 public:
  explicit AtspiTurnCache(AtspiConnections& connections) : connections_(connections) {}
  AtspiTurnCache(const AtspiTurnCache&) = delete;
  AtspiTurnCache& operator=(const AtspiTurnCache&) = delete;

  // Bumped at the start of every turn; 0 is never current, so new handles are checked first.
  [[nodiscard]] std::uint64_t turn() const { return turn_; }
  void beginTurn();
  // Ends the turn when the main loop next runs.
  void armTurnEnd();

  // Sends `read` for the element unless this turn already has; never waits.
  void ask(const AtspiElement& element, AtspiRead read);
  // The answer to `read` in this turn, waited for; null when the message could not be sent.
  // Owned by the element's answers until the turn ends.
  DBusMessage* answer(const AtspiElement& element, AtspiRead read);
  // The answer to the properties question, read through once per turn: empty when it did not
  // come or is no property list (answer() tells which).
  const std::optional<atspi_wire::AccessibleProperties>& properties(const AtspiElement& element);
  // Success when the element was checked during this turn or answers its state check now.
  AXError confirm(const AtspiElement& element);
  // After a failed call: the element's state asked afresh tells a gone element (its code) from
  // a living one (`whenAlive`).
  AXError recheck(const AtspiElement& element, AXError whenAlive);

  // Keeps `reply` as this turn's answer to `read` for the element, as if it had been asked.
  void keep(const AtspiElement& element, AtspiRead read, DBusMessagePtr reply);

  // A child just listed by a checked element: current in this turn, and asked ahead.
  std::shared_ptr<AtspiElement> listed(std::string busName, std::string path);
  // Sends the role and children questions for elements listed this turn while fewer than the
  // window are in flight.
  void askAhead();

 private:
  AtspiConnections& connections_;
  std::uint64_t turn_ = 1;
  // Ends the turn when the main loop next runs; removed with the cache.
  GlibSource turnEnd_;
  // Elements listed this turn whose questions are still to be asked ahead, in listing order.
  std::deque<std::weak_ptr<const AtspiElement>> ahead_;
};

}  // namespace hushwick::linux_platform
