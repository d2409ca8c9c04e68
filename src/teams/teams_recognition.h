// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/running_applications.h"

// Which running application is Microsoft Teams, and in what form. Where the platform gives
// bundle identifiers they decide; elsewhere the application's name, or the title of one of its
// windows, does.
namespace hushwick::TeamsUI {

// The toolkit names that the Chromium-based clients (Chromium, Chrome, Edge, Electron apps) and
// the Gecko-based ones (Firefox) give on the accessibility bus.
inline constexpr std::string_view kChromiumToolkit = "Chromium";
inline constexpr std::string_view kGeckoToolkit = "Gecko";

// A running application is Teams when its bundle identifier is one of these, exactly. Neither
// entry is preferred: the first match in the workspace's order wins.
inline constexpr std::array<std::string_view, 2> bundleIDs = {"com.microsoft.teams2",
                                                              "com.microsoft.teams"};

// Names, compared whole, of Teams clients that are applications of their own: teams-for-linux
// (Electron), and Microsoft's own former Linux client.
inline constexpr std::array<std::string_view, 2> kTeamsApplicationNames = {"teams-for-linux",
                                                                           "Microsoft Teams"};

// Contained in the title of a browser window whose tab in front shows Teams ("Meeting |
// Microsoft Teams - Chromium"), and of a Teams web app installed from the browser.
inline constexpr std::string_view kTeamsWindowText = "Microsoft Teams";

// How an application shows Teams.
enum class TeamsClient {
  // The whole application is Teams (its own client, or an Electron wrapper around the web
  // app): its tree holds nothing else.
  application,
  // A browser with Teams in some of its windows: its tab strip, toolbars, bookmarks and other
  // tabs share the tree with Teams' pages.
  browser,
};

// The form in which `application` shows Teams, or nullopt when it is not Teams.
std::optional<TeamsClient> recognise(const RunningApplication& application);

// Whether `application` is a browser that may hold Teams in a tab behind another: one built on
// Chromium or Gecko (the toolkit its accessibility names), and not a Teams client of its own.
bool mayHoldTeamsTab(const RunningApplication& application);

// What the user is told of a Teams found only in such a tab, in a browser that does not keep
// background documents.
inline constexpr std::string_view kBackgroundTabMessage =
    "Teams is in a background tab — bring it to the front";

// Whether the browser keeps the documents of its background tabs in its accessibility tree, so
// that a meeting there can be pressed without bringing it to the front: Firefox (Gecko) does,
// Chromium shows only the page in front of each window.
bool keepsBackgroundDocuments(const RunningApplication& application);

}  // namespace hushwick::TeamsUI
