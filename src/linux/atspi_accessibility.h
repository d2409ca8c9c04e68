#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "linux/atspi_glue.h"
#include "linux/glib_glue.h"
#include "platform/accessibility.h"
#include "platform/running_applications.h"

namespace hushwick::linux_platform {

// The bundle identifier reported for an application that shows Microsoft Teams.
inline constexpr std::string_view kTeamsBundleIdentifier = "com.microsoft.teams2";

// Accessibility through AT-SPI (the accessibility bus, and each application's own peer-to-peer
// connection where it offers one), and the running applications as the AT-SPI registry lists
// them. One class serves both ports: finding an
// application's root element and listing the applications walk the same desktop, share what is
// known about each application's bus name, and both start a fresh turn (see below).
//
// Every answer is asked of the registry or of the application itself over connections of the
// adapter's own; libatspi's event-fed cache is not used: it misses web content that Chromium
// builds after it was filled, keeps answering for removed elements and dead applications, and
// would have every application's events delivered to this process.
//
// Answers are asked ahead within a turn, so that a walk pays for a few round trips per level of
// the tree rather than several per element: listing an element's children also sends, without
// waiting, the role and children questions for each child (a bounded number in flight, in the
// order a breadth-first walk reads them), and reading a button's role sends the questions for
// its labels and object attributes (all three in one message). An answer is used only in the turn
// that asked it, and then kept for the rest of that turn. An element is checked with one live
// message (its state) in the first read of each turn; elements listed as children of a checked
// element during the same turn need no check of their own. A turn ends whenever the main loop runs
// and whenever the running applications are listed or an application element is made, which the
// caller does before every use of the tree; pressing an element forgets what was read of it.
//
// Failures come back as the accessibility error codes of accessibility.h. Everything runs on the
// main thread, with the default GLib main context running between calls.
class AtspiAccessibility final : public Accessibility, public RunningApplications {
 public:
  AtspiAccessibility();
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;
  ~AtspiAccessibility() override;

  [[nodiscard]] bool isProcessTrusted() override;
  void promptForTrust() override;
  [[nodiscard]] AccessibilityElement createApplication(std::int32_t processIdentifier) override;
  AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) override;
  AXError setBooleanAttributeTrue(const AccessibilityElement& element,
                                  std::string_view attribute) override;
  [[nodiscard]] AXError copyAttributeValue(const AccessibilityElement& element,
                                           std::string_view attribute,
                                           AttributeValue& value) override;
  [[nodiscard]] AXError performAction(const AccessibilityElement& element,
                                      std::string_view action) override;

  [[nodiscard]] std::vector<RunningApplication> runningApplications() override;

 private:
  class Element;
  class PendingCall;
  struct Answers;
  // What can be asked of an element, each one message.
  enum class Read : std::size_t {
    state,
    role,
    children,
    properties,  // name, description, object attributes and more, where the service lists them
    name,
    description,
    attributes,
    count
  };

  struct DesktopApplication {
    std::string busName;
    std::string path;
    std::int32_t processIdentifier = 0;
  };

  // The registry's applications in its order, with their process identifiers; those known to
  // be gone and those whose process cannot be told are left out.
  std::vector<DesktopApplication> desktopApplications();
  std::optional<std::int32_t> processIdentifier(const std::string& busName);

  // Our own connections: the session bus (for the accessibility switch and the accessibility
  // bus's address) and the accessibility bus, each opened on first use and again once closed.
  DBusConnection* sessionConnection();
  DBusConnection* accessibilityBus();
  // Messages to the application go over a connection straight to it (AT-SPI's peer-to-peer
  // address) when it offers one: a round trip there costs a fraction of one through the bus.
  // Opened on the first read of one of its elements, closed once unused for a few seconds.
  void openDirectConnection(const std::string& busName);
  void armPeerSweep();

  void beginTurn();
  void armTurnEnd();
  // Sends `read` for the element unless this turn already has; never waits.
  void ask(const Element& element, Read read);
  // The answer to `read` in this turn, waited for; null when the message could not be sent.
  DBusMessage* answer(const Element& element, Read read);
  // Success when the element was checked during this turn or answers its state check now.
  AXError confirm(const Element& element);
  // Sends the role and children questions for elements listed this turn, while fewer than the
  // window are in flight.
  void askAhead();
  // Sends `call` (owned from here on) without waiting for its reply; an empty call when it
  // could not be sent.
  PendingCall send(DBusMessage* call);
  // The code for an error reply, or success for any other reply.
  AXError replyError(const std::string& busName, DBusMessage* reply);
  AXError classifyFailure(const std::string& busName, const DBusErrorSlot& error);
  void markGone(const std::string& busName);

  AXError readRole(const Element& element, AttributeValue& value);
  AXError readText(const Element& element, Read read, AttributeValue& value);
  AXError readChildren(const Element& element, AttributeValue& value);
  AXError readDOMIdentifier(const Element& element, AttributeValue& value);
  // After a failed call: the element's state asked afresh tells a gone element (its code) from
  // a living one (`whenAlive`).
  AXError recheck(const Element& element, AXError whenAlive);
  // Whether a Teams window shows in each application, asked of all of them at once; an
  // application that did not answer its state check is not Teams.
  std::vector<bool> showTeams(const std::vector<DesktopApplication>& applications);

  PrivateDBusConnectionPtr session_;
  PrivateDBusConnectionPtr bus_;
  struct Peer {
    PrivateDBusConnectionPtr connection;  // null for an application that offers none
    std::int64_t lastUse = 0;             // g_get_monotonic_time
  };
  // The registry's applications as last listed, and the turn in which that was.
  std::vector<DesktopApplication> listing_;
  std::uint64_t listingTurn_ = 0;
  // Direct connections by bus name.
  std::map<std::string, Peer> peers_;
  // Closes the direct connections left unused; runs only while there are some.
  GlibSource peerSweep_;
  int timeoutMilliseconds_;
  // Bumped at the start of every turn; 0 is never current, so new handles are checked first.
  std::uint64_t turn_ = 1;
  // Ends the turn when the main loop next runs; removed with the adapter.
  GlibSource turnEnd_;
  // Elements listed this turn whose questions are still to be asked ahead, in listing order.
  std::deque<std::weak_ptr<const Element>> ahead_;
  // Messages sent ahead and not yet answered or dropped; shared with the calls themselves,
  // which may outlive the adapter inside handles the caller keeps.
  std::shared_ptr<std::size_t> inFlight_ = std::make_shared<std::size_t>(0);
  // Unique bus names are never handed out twice, so one seen gone stays gone.
  std::set<std::string> gone_;
  std::map<std::string, std::int32_t> processIdentifiers_;
};

}  // namespace hushwick::linux_platform
