#pragma once

#include <cstdint>
#include <map>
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

// Accessibility through AT-SPI (libatspi on the accessibility bus), and the running applications
// as the AT-SPI desktop lists them. One class serves both ports: finding an application's root
// element and listing the applications walk the same desktop, share what is known about each
// application's bus name, and both start a fresh turn (see below).
//
// Answers come from libatspi's cache wherever it has one (roles, names, descriptions, children),
// which the applications keep current through events that the GLib main loop delivers. The
// cache also outlives the objects it describes: a removed element or a dead application still
// answers from it. So an element is checked with one live message (its state, asked of the
// application itself) before the first read of each turn; elements listed as children of a
// checked element during the same turn need no check of their own. A turn ends whenever the
// main loop runs and whenever the running applications are listed or an application element is
// made, which the caller does before every use of the tree.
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

  struct DesktopApplication {
    AtspiAccessibleRef accessible;
    std::int32_t processIdentifier = 0;
  };

  // The desktop's applications in its order, with their process identifiers; those known to be
  // gone and those whose process cannot be told are left out.
  std::vector<DesktopApplication> desktopApplications();
  std::optional<std::int32_t> processIdentifier(AtspiAccessible* application);
  bool showsTeams(AtspiAccessible* application);

  void beginTurn();
  // Success when the element was checked during this turn or answers a live check now.
  AXError confirm(const Element& element);
  // One live message to the element's application: does the element still exist?
  AXError askAlive(AtspiAccessible* accessible);
  AXError classifyFailure(const std::string& busName, const DBusErrorSlot& error);
  // The code for a call that failed on an element: gone, unanswered, or `whenAlive`.
  AXError failureOf(const Element& element, AXError whenAlive);
  void markGone(const std::string& busName);

  AXError readChildren(const Element& element, AttributeValue& value);
  AXError readDOMIdentifier(const Element& element, AttributeValue& value);

  AtspiAccessibleRef desktop_;
  int timeoutMilliseconds_;
  // Bumped at the start of every turn; 0 is never current, so new handles are checked first.
  std::uint64_t turn_ = 1;
  // Ends the turn when the main loop next runs; removed with the adapter.
  GlibSource turnEnd_;
  // Unique bus names are never handed out twice, so one seen gone stays gone.
  std::set<std::string> gone_;
  std::map<std::string, std::int32_t> processIdentifiers_;
};

}  // namespace hushwick::linux_platform
