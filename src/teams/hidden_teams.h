// SPDX-License-Identifier: MIT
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

// Which engine the program is built on, as far as making it show its controls is concerned.
enum class ProgramFamily {
  // Chromium, Google Chrome, Microsoft Edge and Electron applications such as teams-for-linux:
  // they show their pages only when accessibility was on at their start.
  chromium,
  // Firefox: it joins the accessibility bus, pages and all, within seconds of the switch going
  // on, without a restart; unless its own setting prevents accessibility.
  gecko,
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
  ProgramFamily family = ProgramFamily::chromium;

  friend bool operator==(const HiddenTeams&, const HiddenTeams&) = default;
};

// What keeps the controls hidden, and with it the fix.
enum class HiddenCause {
  // A Chromium-family program started while accessibility was off: it never joined the
  // accessibility bus. With the switch on, quitting it and starting it again is enough.
  startedWithoutAccessibility,
  // A Chromium-family program on the accessibility bus whose pages stay empty: a restart alone
  // has not helped, so it needs the flag.
  pagesNeedTheFlag,
  // Firefox, still hidden with the switch on: its own setting prevents accessibility.
  firefoxPreventsAccessibility,
};

HiddenCause causeOf(const HiddenTeams& hidden);

// The family of a program, by its name on the accessibility bus and its toolkit ("Gecko",
// "Chromium"), or by the application class of its windows.
ProgramFamily familyOf(const RunningApplication& application);
ProgramFamily familyOfWindowClass(std::string_view windowClass);

// How long after the accessibility switch went on Firefox may still be joining the
// accessibility bus: not before then is it taken for hiding its controls.
inline constexpr double kGeckoJoinTime = 5.0;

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
// followed by " (Teams)". Firefox is left out: it joins by itself once the switch is on.
std::vector<std::string> programsToRestart(const std::vector<DesktopWindow>& windows,
                                           const std::vector<RunningApplication>& applications);

// The fix in one sentence, for `hushwick --check`; `accessibilityOn` false when the desktop's
// switch is off, which comes first.
std::string hiddenFix(const HiddenTeams& hidden, bool accessibilityOn);

// The menu row under the status line: what is wrong, and the fix, in a few words.
std::string hiddenRow(const HiddenTeams& hidden);
// The notification naming the fix for the client found.
std::string hiddenNotificationTitle();
std::string hiddenNotificationBody(const HiddenTeams& hidden);

}  // namespace hushwick::TeamsUI
