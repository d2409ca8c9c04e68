// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/desktop_windows.h"
#include "platform/logger.h"
#include "platform/pause.h"
#include "platform/running_applications.h"
#include "teams/background_page.h"
#include "teams/hidden_teams.h"
#include "teams/teams_recognition.h"

namespace hushwick::TeamsUI {

inline constexpr std::string_view kLogCategory = "teams-ui";

// The process-wide state of TeamsUI and the services it reaches Teams through. The program
// keeps exactly one; tests make their own around fakes, so that nothing leaks between them.
struct Context {
  // Without a clock, searches are bounded by their element budget alone and every press reads
  // the button's label first.
  Context(Accessibility& accessibilityService, RunningApplications& applications, LogSink& sink,
          const Clock* clockService = nullptr)
      : accessibility(accessibilityService),
        runningApplications(applications),
        log(sink, kBundleIdentifier, kLogCategory),
        clock(clockService) {}
  // A copy would carry its own cache, and the program relies on there being one.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Accessibility& accessibility;
  RunningApplications& runningApplications;
  Logger log;
  const Clock* clock;
  // The microphone button the last walk found. Tied to no application element and no process:
  // it is tested afresh before it is read, and a button that went away simply fails the test.
  std::optional<AccessibilityElement> cached;
  // The label the cached button showed when it was last read, and when (with a clock only).
  struct Reading {
    std::string label;
    MonotonicTime readAt;
  };
  std::optional<Reading> lastReading;
  // The Teams the cached button belongs to, when its tree may fall behind its page while the
  // page's window is out of sight (see background_page.h); and whether that window was in front
  // at the last look, nullopt when it could not be told.
  struct BackgroundPage {
    std::int32_t process = 0;
    TeamsClient client = TeamsClient::browser;
    std::string program;
    HiddenTree tree = HiddenTree::behindUntilHitTest;
  };
  std::optional<BackgroundPage> lagging;
  std::optional<bool> pageInFront;
  // The last reading of the button may show an old state: its page was out of sight and could
  // not be made to bring its tree up to date.
  bool readingMayBeStale = false;
  // ... and starting the browser differently would help (a Chromium page that refused the hit
  // test); nothing known helps a Gecko page out of sight, so nobody is told to change anything.
  bool staleReadingHasFix = false;
  // The cached button is known only by a bare "Mute" or "Unmute": a meeting's own button may
  // turn up beside it, so it is looked for again before the cached one is used.
  bool cachedBare = false;
  // Where the last search found only a bare label to go by: the page's title (empty when the
  // root has none); nullopt when it found better, or nothing.
  std::optional<std::string> bareChoice;
  // When the search under way must give up; none outside a search.
  std::optional<MonotonicTime> searchDeadline;

  // For waiting on a page tree that is still being built, and for telling a Teams that hides
  // its controls. Without a clock (above) and a pause there is no wait and no such finding; without
  // the desktop's windows, a Teams that is not on the accessibility bus goes unnoticed.
  Pause* pause = nullptr;
  DesktopWindows* desktopWindows = nullptr;
  // The last look for Teams found none in front, but a browser's tab strip lists a Teams tab
  // behind another page, in a browser that shows only the page in front.
  bool teamsInBackgroundTab = false;
  // What the last search found wrong with the running Teams, nullopt when nothing (or no Teams).
  std::optional<HiddenTeams> hidden;
  // The Teams process whose page tree was last waited for, and whether that wait ended without
  // content: a press waits for a process at most until one wait was in vain, the in-call poll
  // at most once.
  std::optional<std::int32_t> waitedFor;
  bool waitedInVain = false;
};

// Whether the search under way has run out of time, on the monotonic clock: a wall clock set
// back or forward during a search neither lengthens nor shortens it.
inline bool pastDeadline(const Context& context) {
  return context.searchDeadline && context.clock != nullptr &&
         context.clock->monotonicNow() >= *context.searchDeadline;
}

}  // namespace hushwick::TeamsUI
