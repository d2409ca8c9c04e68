// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linux/atspi/atspi_collection.h"
#include "linux/atspi/atspi_connections.h"
#include "linux/atspi/atspi_desktop.h"
#include "linux/atspi/atspi_element.h"
#include "linux/atspi/atspi_trust_watcher.h"
#include "linux/atspi/atspi_turn_cache.h"
#include "platform/accessibility.h"
#include "platform/logger.h"
#include "platform/running_applications.h"

namespace hushwick::linux_platform {

// Accessibility through AT-SPI (the accessibility bus, and each application's own peer-to-peer
// connection where it offers one), and the running applications as the AT-SPI registry lists
// them, each with what it shows of itself (which of them is Teams is the caller's decision). One
// class serves both ports: finding an application's root element reuses the listing
// just made, and both start a fresh turn (see AtspiTurnCache).
//
// Every answer is asked of the registry or of the application itself over connections of the
// adapter's own (AtspiConnections); libatspi's event-fed cache is not used: it misses web
// content that Chromium builds after it was filled, keeps answering for removed elements and
// dead applications, and would have every application's events delivered to this process.
//
// A turn ends whenever the main loop runs and whenever the running applications are listed or
// an application element is made, which the caller does before every use of the tree; pressing
// an element forgets what was read of it. Reading a button's role sends the questions for its
// labels and object attributes (all three in one message) at once; for an element found by a
// search by role, both questions leave together.
//
// A search by role is AT-SPI's Collection.GetMatches; the matches' properties come next, one
// GetAll each, with which the caller's filter judges them, and the depths of those kept are
// learnt from their parents (AtspiCollection).
//
// Failures come back as the accessibility error codes of accessibility.h.
//
// Threads: the trust state is followed on the thread that makes the adapter (the main thread),
// whose main context delivers its signals; isProcessTrusted answers from what was heard, on any
// thread, without a message. Every other call runs on one thread at a time (the Teams worker in
// the program), whose thread-default main context runs between calls: the adapter's timers and
// turn ends are attached there.
class AtspiAccessibility final : public Accessibility, public RunningApplications {
 public:
  // The accessibility switch is followed on `sessionBus` (the main thread's session connection)
  // and its changes are logged to `logSink`.
  AtspiAccessibility(LogSink& logSink, GDBusConnection* sessionBus);
  // The same on the process's shared session connection (g_bus_get), made here if need be: for
  // tools and tests, where nothing else holds one.
  explicit AtspiAccessibility(LogSink& logSink);
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;
  ~AtspiAccessibility() override;

  [[nodiscard]] bool isProcessTrusted() override;
  void setTrustListener(std::function<void()> changed) override;
  void promptForTrust() override;
  [[nodiscard]] AccessibilityElement createApplication(std::int32_t processIdentifier) override;
  AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) override;
  AXError setBooleanAttributeTrue(const AccessibilityElement& element,
                                  std::string_view attribute) override;
  [[nodiscard]] AXError copyAttributeValue(const AccessibilityElement& element,
                                           std::string_view attribute,
                                           AttributeValue& value) override;
  [[nodiscard]] AXError copyElementsWithRoles(const AccessibilityElement& root,
                                              std::span<const std::string_view> roles,
                                              std::size_t limit, const ListedFilter& filter,
                                              std::vector<FoundElement>& found) override;
  [[nodiscard]] AXError copyFirstElementsWithRoles(
      const AccessibilityElement& root, std::span<const std::string_view> roles,
      std::vector<AccessibilityElement>& found) override;
  [[nodiscard]] AXError performAction(const AccessibilityElement& element,
                                      std::string_view action) override;
  // Component.GetExtents, then Component.GetAccessibleAtPoint at the middle of what it gave.
  // Chromium answers the second from the tree it holds, and asks the page to look at the point
  // too, which makes a page in the background bring its whole tree up to date.
  [[nodiscard]] AXError hitTest(const AccessibilityElement& element) override;

  [[nodiscard]] std::vector<RunningApplication> runningApplications() override;

  // Messages sent to the accessibility bus and the applications since the adapter was made, for
  // tests and benchmarks that count what an operation costs.
  [[nodiscard]] std::uint64_t messagesSent() const { return connections_.messagesSent(); }

 private:
  AXError readRole(const AtspiElement& element, AttributeValue& value);
  AXError readText(const AtspiElement& element, AtspiRead read, AttributeValue& value);
  AXError readChildren(const AtspiElement& element, AttributeValue& value);
  AXError readDOMIdentifier(const AtspiElement& element, AttributeValue& value);
  // DoAction on the element's action `action`, and what its reply says; with `check`, the
  // element's state is asked in the same breath and a gone element fails.
  AXError press(const AtspiElement& element, std::int32_t action, bool check);
  // The code of a reply's error, or kAXErrorCannotComplete when there is no reply.
  AXError failureOf(const AtspiElement& element, DBusMessage* reply);
  // Sends the search of `root`'s tree for `atspiRoles` (at most `limit` matches) with the check
  // that `root` still exists, which travel together; the check's failure, if it failed.
  AXError sendSearch(const AtspiElement& root, const std::vector<std::uint32_t>& atspiRoles,
                     std::size_t limit, AtspiPendingCall& search);

  AtspiTrustWatcher trust_;
  // Declared first: the cache and the desktop send over them.
  AtspiConnections connections_;
  AtspiTurnCache turns_{connections_};
  AtspiDesktop desktop_{connections_};
  AtspiCollection collection_{connections_};
  // The registry's applications as last listed, and the turn in which that was.
  std::vector<AtspiDesktop::Application> listing_;
  std::uint64_t listingTurn_ = 0;
};

}  // namespace hushwick::linux_platform
