// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "teams_fixture.h"

namespace hushwick {
namespace {

using TeamsUI::Result;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kMeetingButton = "Mute (Ctrl+Shift+M)";
// A bookmark that a user named like the button, on the browser's bookmarks bar: shallower in
// the browser's tree than the meeting's button.
constexpr const char* kDecoyBookmark = "Unmute (Ctrl+Shift+M)";

class SearchRootsTest : public TeamsFixture {
 protected:
  NodeId addTitled(NodeId parent, const std::string& role, const std::string& title) {
    const NodeId node = addElement(parent, role);
    ax.setText(node, "AXTitle", title);
    return node;
  }

  // A browser showing Teams in one window, as Chromium builds its tree: a window of another
  // site listed first, then the Teams window with its bookmarks bar, a background tab's page
  // and the meeting's page. The meeting's button is added by the test.
  struct Browser {
    NodeId application;
    NodeId otherWindowsButton;
    NodeId decoy;
    NodeId otherTabsButton;
    NodeId meeting;  // where the meeting's controls go
  };
  Browser runBrowser() {
    Browser browser{};
    browser.application = ax.addElement();
    ax.setText(browser.application, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, browser.application);
    apps.applications = {{std::nullopt,
                          kTeamsPid,
                          "Chromium",
                          "Chromium",
                          {"Mail - Chromium", "Meeting | Microsoft Teams - Chromium"}}};

    const NodeId mail = addTitled(browser.application, "AXWindow", "Mail - Chromium");
    const NodeId mailPage = addTitled(addElement(mail, "AXGroup"), "AXWebArea", "Mail");
    browser.otherWindowsButton = addButton(mailPage, "Mute microphone");

    const NodeId window =
        addTitled(browser.application, "AXWindow", "Meeting | Microsoft Teams - Chromium");
    const NodeId view = addElement(window, "AXGroup");
    const NodeId bookmarks = addElement(addElement(view, "AXToolbar"), "AXGroup");
    browser.decoy = addButton(bookmarks, kDecoyBookmark);
    const NodeId contents = addElement(addElement(view, "AXGroup"), "AXGroup");
    const NodeId otherTab = addTitled(contents, "AXWebArea", "Radio - Chromium");
    browser.otherTabsButton = addButton(otherTab, "Mute microphone");
    const NodeId page = addTitled(contents, "AXWebArea", "Meeting | Microsoft Teams");
    browser.meeting = addElement(addElement(addElement(page, "AXGroup"), "AXGroup"), "AXGroup");
    return browser;
  }

  [[nodiscard]] std::vector<NodeId> pressedNodes() const {
    std::vector<NodeId> nodes;
    for (const auto& action : ax.performed) nodes.push_back(action.node);
    return nodes;
  }
};

TEST_F(SearchRootsTest, InABrowserOnlyTheTeamsPageIsSearchedAndPressed) {
  const Browser browser = runBrowser();
  const NodeId button = addButton(browser.meeting, kMeetingButton);

  EXPECT_EQ(TeamsUI::currentMuteState(context), std::optional<bool>(false))
      << "the bookmark would read as muted";
  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
  EXPECT_THAT(pressedNodes(), ElementsAre(button));
  EXPECT_EQ(cachedNode(), button);

  // Found once, the button is tested where it is: the browser's tree is not read again.
  ax.clearMessages();
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::optional<bool>(false));
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), 0U);
  EXPECT_EQ(ax.count(Op::copyElementsWithRoles), 0U);
}

TEST_F(SearchRootsTest, InABrowserWithoutTheMeetingsButtonNothingElseIsPressed) {
  const Browser browser = runBrowser();
  addButton(browser.meeting, "Camera");

  EXPECT_EQ(TeamsUI::setMuted(context, std::nullopt), Result::noMicButton);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
  EXPECT_THAT(ax.performed, IsEmpty());
  EXPECT_EQ(cachedNode(), std::nullopt);
}

TEST_F(SearchRootsTest, SearchStartsAtTheTeamsPagesOfABrowserAndAtTeamsOwnApplication) {
  struct Case {
    const char* name;
    RunningApplication application;
    bool buttonInAPage;  // else straight in the window, as an application's own control
    bool found;
  } cases[] = {
      {"teams-for-linux's controls outside any page",
       {std::nullopt, kTeamsPid, "teams-for-linux", "Chromium", {"Meeting | Microsoft Teams"}},
       false,
       true},
      {"teams-for-linux's controls in its page",
       {std::nullopt, kTeamsPid, "teams-for-linux", "Chromium", {"Meeting | Microsoft Teams"}},
       true,
       true},
      {"a bundle identifier means the whole application",
       {"com.microsoft.teams2", kTeamsPid},
       false,
       true},
      {"a browser's own controls are never searched",
       {std::nullopt, kTeamsPid, "Chromium", "Chromium", {"Meeting | Microsoft Teams - Chromium"}},
       false,
       false},
      {"a browser's Teams page is",
       {std::nullopt, kTeamsPid, "Chromium", "Chromium", {"Meeting | Microsoft Teams - Chromium"}},
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId application = ax.addElement();
    ax.setText(application, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, application);
    apps.applications = {c.application};
    const NodeId window = addTitled(application, "AXWindow", "Meeting | Microsoft Teams");
    const NodeId parent =
        c.buttonInAPage ? addTitled(window, "AXWebArea", "Meeting | Microsoft Teams") : window;
    const NodeId button = addButton(parent, kMeetingButton);
    context.cached.reset();

    const auto found = TeamsUI::micButton(context, *TeamsUI::findTeams(context));

    ASSERT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(ax.idOf(found->element), button);
    }
  }
}

TEST_F(SearchRootsTest, PagesOfWindowsThatDoNotShowTeamsAreNoRoots) {
  const Browser browser = runBrowser();
  addButton(browser.meeting, kMeetingButton);
  const auto teams = TeamsUI::findTeams(context);
  ASSERT_TRUE(teams.has_value());
  ASSERT_EQ(teams->client, TeamsUI::TeamsClient::browser);

  const auto roots = TeamsUI::searchRoots(context, *teams);

  ASSERT_EQ(roots.size(), 1U);
  EXPECT_EQ(TeamsUI::string(context, roots[0], "AXTitle"), "Meeting | Microsoft Teams");
}

TEST_F(SearchRootsTest, TheBrowserHandsOutItsFrontPagesAndOnlyAWindowItCannotIsWalked) {
  using RoleSearch = fakes::FakeAccessibility::RoleSearch;
  struct Case {
    const char* name;
    RoleSearch search;
    bool otherPageFirst;  // another site's page before Teams' in the window's document order
    bool walked;          // the browser's own controls are read
  } cases[] = {
      {"Teams' page in front: the browser lists it and the pages beside it", RoleSearch::traversal,
       false, false},
      {"another page in front: the window is walked", RoleSearch::traversal, true, true},
      {"no search by role: the window is walked", RoleSearch::notImplemented, false, true},
      {"a search that outlasts its timeout: the window is walked", RoleSearch::timesOut, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ax.roleSearch = c.search;
    const NodeId application = ax.addElement();
    ax.setText(application, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, application);
    apps.applications = {
        {std::nullopt, kTeamsPid, "Chromium", "Chromium", {"Chat | Microsoft Teams - Chromium"}}};
    const NodeId window = addTitled(application, "AXWindow", "Chat | Microsoft Teams - Chromium");
    const NodeId toolbar = addElement(addElement(window, "AXGroup"), "AXToolbar");
    addButton(toolbar, kDecoyBookmark);
    const NodeId contents = addElement(window, "AXGroup");
    if (c.otherPageFirst) addButton(addTitled(contents, "AXWebArea", "Radio"), "Mute microphone");
    const NodeId chat = addTitled(contents, "AXWebArea", "Chat | Microsoft Teams");
    addButton(addElement(chat, "AXGroup"), "Reply");
    addTitled(contents, "AXWebArea", "Radio");
    const NodeId meeting = addTitled(contents, "AXWebArea", "Meeting | Microsoft Teams");
    const NodeId button = addButton(addElement(meeting, "AXToolbar"), kMeetingButton);
    context.cached.reset();
    ax.clearMessages();

    const auto teams = TeamsUI::findTeams(context);
    ASSERT_TRUE(teams.has_value());
    const auto roots = TeamsUI::searchRoots(context, *teams);
    std::vector<std::string> titles;
    titles.reserve(roots.size());
    for (const auto& root : roots) {
      titles.push_back(TeamsUI::string(context, root, "AXTitle").value_or(""));
    }
    EXPECT_THAT(titles, ElementsAre("Chat | Microsoft Teams", "Meeting | Microsoft Teams"));
    EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren") > 1, c.walked)
        << ax.count(Op::copyAttributeValue, "AXChildren") << " children lists read";

    const auto found = TeamsUI::micButton(context, *teams);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(ax.idOf(found->element), button);
  }
}

}  // namespace
}  // namespace hushwick
