// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/running_applications.h"
#include "teams/teams_recognition.h"

// A Teams page whose window is out of sight. Chromium (and Chrome, Edge and the Electron clients
// built on it) stops rendering the page of a window that is covered, minimized or on another
// workspace, and with it stops bringing the page's accessibility tree up to date: its button
// goes on showing the label from before the last click until the page renders again, or until a
// hit test makes it look at its content. Firefox keeps the tree of a covered window's page
// current, but not of a minimized one or one on another workspace, and no hit test hurries it.
namespace hushwick::TeamsUI {

// How long a page takes, after a hit test, to send what it changed: measured 8–30 ms; the wait
// leaves room for a busy machine.
inline constexpr double kRefreshWait = 0.15;

// What an application's page tree does while the page's window is out of sight.
enum class HiddenTree {
  // Kept current whatever becomes of the window.
  keptCurrent,
  // Chromium: behind while the window is covered, minimized or on another workspace, until a hit
  // test makes the page look at its content.
  behindUntilHitTest,
  // Gecko: current while the window is only covered; behind while it is minimized or on another
  // workspace, where a page seems to send its changes only at its next refresh, which such a
  // window seldom gets. A hit test does not hurry it.
  behindUntilShown,
};

HiddenTree hiddenTree(const RunningApplication& application);

// Whether a window of `process` that shows Teams (any of its windows, for Teams' own
// application) is in front: shown on the current workspace and, where covering it makes the
// tree fall behind, not covered whole. nullopt when the desktop lists no such window, so that
// nothing can be told.
std::optional<bool> teamsWindowInFront(const std::vector<DesktopWindow>& windows,
                                       std::int32_t process, TeamsClient client,
                                       HiddenTree tree = HiddenTree::behindUntilHitTest);

// Whether the tree may show an old state: the window is out of sight now, or was at the look
// before (a page that has just come back renders a moment later).
bool mayLagBehind(std::optional<bool> inFrontNow, std::optional<bool> inFrontBefore);

// A Teams page out of sight that could not be made to bring its tree up to date (the hit test
// was refused): its button's label may be old, and the user is told how to keep the page current.
struct LaggingTeams {
  std::int32_t processIdentifier = 0;
  // The program to start with the flag: "Chromium", "teams-for-linux", ...
  std::string program;

  friend bool operator==(const LaggingTeams&, const LaggingTeams&) = default;
};

// Keeps Chromium rendering, and updating the accessibility tree of, pages out of sight.
inline constexpr std::string_view kKeepRenderingFlag = "--disable-backgrounding-occluded-windows";

// The menu row under the status line, the notification, and the fix in one sentence.
std::string laggingRow(const LaggingTeams& lagging);
std::string laggingNotificationTitle();
std::string laggingNotificationBody(const LaggingTeams& lagging);
std::string laggingFix(const LaggingTeams& lagging);

}  // namespace hushwick::TeamsUI
