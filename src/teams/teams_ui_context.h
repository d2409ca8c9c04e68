#pragma once

#include <optional>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/logger.h"
#include "platform/running_applications.h"

namespace hushwick::TeamsUI {

inline constexpr std::string_view kLogCategory = "teams-ui";

// The process-wide state of TeamsUI and the services it reaches Teams through. The program
// keeps exactly one; tests make their own around fakes, so that nothing leaks between them.
struct Context {
  Context(Accessibility& accessibilityService, RunningApplications& applications, LogSink& sink)
      : accessibility(accessibilityService),
        runningApplications(applications),
        log(sink, kBundleIdentifier, kLogCategory) {}
  // A copy would carry its own cache, and the program relies on there being one.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Accessibility& accessibility;
  RunningApplications& runningApplications;
  Logger log;
  // The microphone button the last walk found. Tied to no application element and no process:
  // it is tested afresh before every use, and a button that went away simply fails the test.
  std::optional<AccessibilityElement> cached;
};

}  // namespace hushwick::TeamsUI
