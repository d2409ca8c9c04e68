#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/running_applications.h"
#include "teams/teams_recognition.h"

// A running Teams that shows none of its controls to accessibility, and what the user does about
// it. Chromium and the Electron clients build the accessibility tree of a page only when they
// were started with accessibility on (and fill it only once a client asks); started before the
// desktop's switch was on, they never join the accessibility bus at all.
namespace hushwick::TeamsUI {

// How Teams reaches the screen, as far as the fix is concerned.
enum class TeamsForm {
  // An application of its own (teams-for-linux, Microsoft's former client): its own flag.
  application,
  // A tab of a browser: the browser's flag.
  browserTab,
  // A web app installed from a browser, in a window of its own: still the browser's process,
  // so the browser's flag.
  webApp,
};

struct HiddenTeams {
  std::int32_t processIdentifier = 0;
  // The program to restart: "Chromium", "Google Chrome", "Microsoft Edge", "teams-for-linux", or
  // the name the application gives.
  std::string program;
  TeamsForm form = TeamsForm::application;
  // False when the program is not on the accessibility bus at all: it started while
  // accessibility was off.
  bool onAccessibilityBus = true;

  friend bool operator==(const HiddenTeams&, const HiddenTeams&) = default;
};

// The flag that makes Chromium, Chrome, Edge and Electron applications build their pages'
// accessibility trees from the start.
inline constexpr std::string_view kRendererAccessibilityFlag = "--force-renderer-accessibility";

// The hidden Teams that `application` (recognised as `client`) is.
HiddenTeams hiddenTeams(const RunningApplication& application, TeamsClient client);

// A window that shows Teams, of a process that is not among the accessibility service's
// `applications`: the first such, or nullopt.
std::optional<HiddenTeams> hiddenTeamsWindow(const std::vector<DesktopWindow>& windows,
                                             const std::vector<RunningApplication>& applications);

// The programs with windows on the desktop that are not on the accessibility bus, each once, in
// window order: those must be restarted before they show their controls. Teams' program is
// followed by " (Teams)".
std::vector<std::string> programsToRestart(const std::vector<DesktopWindow>& windows,
                                           const std::vector<RunningApplication>& applications);

// The menu row under the status line: what is wrong, and the fix, in a few words.
std::string hiddenRow(const HiddenTeams& hidden);
// The notification naming the fix for the client found.
std::string hiddenNotificationTitle();
std::string hiddenNotificationBody(const HiddenTeams& hidden);

}  // namespace hushwick::TeamsUI
