// SPDX-License-Identifier: MIT
// A Chromium meeting page whose window is out of sight: its tree keeps the label from before the
// last click until a hit test makes the page bring it up to date. The button is read after one;
// a page that cannot be made to is read as not knowing its state, as is a Firefox page whose
// window is minimized or on another workspace.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_desktop_windows.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_pause.h"
#include "teams/background_page.h"
#include "teams_fixture.h"

namespace hushwick {
namespace {

using TeamsUI::Result;

constexpr const char* kMuteLabel = "Mute (Ctrl+Shift+M)";
constexpr const char* kUnmuteLabel = "Unmute (Ctrl+Shift+M)";
constexpr const char* kMeetingTitle = "Meeting | Microsoft Teams - Chromium";

DesktopWindow window(std::int32_t pid, const char* title, bool minimized = false,
                     bool otherWorkspace = false, bool covered = false) {
  DesktopWindow w;
  w.processIdentifier = pid;
  w.title = title;
  w.minimized = minimized;
  w.onOtherWorkspace = otherWorkspace;
  w.covered = covered;
  return w;
}

TEST(TeamsWindowInFront, TellsFromTheWindowsThatShowTeams) {
  constexpr std::int32_t kPid = 7;
  const struct Case {
    const char* name;
    std::vector<DesktopWindow> windows;
    TeamsUI::TeamsClient client;
    std::optional<bool> inFront;
    TeamsUI::HiddenTree tree = TeamsUI::HiddenTree::behindUntilHitTest;
  } cases[] = {
      {"shown", {window(kPid, kMeetingTitle)}, TeamsUI::TeamsClient::browser, true},
      {"minimized", {window(kPid, kMeetingTitle, true)}, TeamsUI::TeamsClient::browser, false},
      {"on another workspace",
       {window(kPid, kMeetingTitle, false, true)},
       TeamsUI::TeamsClient::browser,
       false},
      {"covered",
       {window(kPid, kMeetingTitle, false, false, true)},
       TeamsUI::TeamsClient::browser,
       false},
      {"a covered one and a shown one",
       {window(kPid, kMeetingTitle, false, false, true), window(kPid, kMeetingTitle)},
       TeamsUI::TeamsClient::browser,
       true},
      {"the browser's other window shown, Teams' covered",
       {window(kPid, "Mail - Chromium"), window(kPid, kMeetingTitle, false, false, true)},
       TeamsUI::TeamsClient::browser,
       false},
      {"another process's Teams window",
       {window(8, kMeetingTitle)},
       TeamsUI::TeamsClient::browser,
       std::nullopt},
      {"no window with Teams' title",
       {window(kPid, "Mail - Chromium")},
       TeamsUI::TeamsClient::browser,
       std::nullopt},
      {"Teams' own application, any title",
       {window(kPid, "Calendar", true)},
       TeamsUI::TeamsClient::application,
       false},
      {"no windows at all", {}, TeamsUI::TeamsClient::browser, std::nullopt},
      {"Gecko, covered",
       {window(kPid, kMeetingTitle, false, false, true)},
       TeamsUI::TeamsClient::browser,
       true,
       TeamsUI::HiddenTree::behindUntilShown},
      {"Gecko, minimized",
       {window(kPid, kMeetingTitle, true)},
       TeamsUI::TeamsClient::browser,
       false,
       TeamsUI::HiddenTree::behindUntilShown},
      {"Gecko, on another workspace",
       {window(kPid, kMeetingTitle, false, true)},
       TeamsUI::TeamsClient::browser,
       false,
       TeamsUI::HiddenTree::behindUntilShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TeamsUI::teamsWindowInFront(c.windows, kPid, c.client, c.tree), c.inFront);
  }
}

TEST(HiddenTree, ByTheToolkitTheApplicationNames) {
  const struct Case {
    std::optional<std::string> toolkit;
    TeamsUI::HiddenTree tree;
  } cases[] = {
      {"Chromium", TeamsUI::HiddenTree::behindUntilHitTest},
      {"Gecko", TeamsUI::HiddenTree::behindUntilShown},
      {"GTK", TeamsUI::HiddenTree::keptCurrent},
      {std::nullopt, TeamsUI::HiddenTree::keptCurrent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toolkit.value_or("none"));
    RunningApplication application;
    application.toolkit = c.toolkit;
    EXPECT_EQ(TeamsUI::hiddenTree(application), c.tree);
  }
}

TEST(MayLagBehind, OutOfSightOrJustBack) {
  const struct Case {
    const char* name;
    std::optional<bool> now;
    std::optional<bool> before;
    bool lags;
  } cases[] = {
      {"in front, and before", true, true, false},
      {"in front, not known before", true, std::nullopt, false},
      {"just back in front", true, false, true},
      {"out of sight", false, true, true},
      {"out of sight, not known before", false, std::nullopt, true},
      {"nothing to tell", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TeamsUI::mayLagBehind(c.now, c.before), c.lags);
  }
}

// Chromium showing the meeting. `pageMuted` is what the page does; the tree shows it only while
// the window is in front, or after a hit test.
class BackgroundPageTest : public TeamsFixture {
 protected:
  BackgroundPageTest() {
    context.clock = &queue;
    context.pause = &pause;
    context.desktopWindows = &desktop;
    ax.onHitTest = [this](NodeId) { showPage(); };
  }

  void runBrowser(const char* toolkit) {
    const NodeId application = ax.addElement();
    ax.setText(application, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, application);
    apps.applications = {{std::nullopt, kTeamsPid, "Chromium", toolkit, {kMeetingTitle}}};
    const NodeId frame = addElement(application, "AXWindow");
    ax.setText(frame, "AXTitle", kMeetingTitle);
    const NodeId page = addElement(frame, "AXWebArea");
    ax.setText(page, "AXTitle", "Meeting | Microsoft Teams");
    button = addButton(addElement(page, "AXGroup"), kMuteLabel);
    placeWindow(false);
  }

  void placeWindow(bool covered, bool minimized = false) {
    desktop.list = {window(kTeamsPid, kMeetingTitle, minimized, false, covered)};
    if (!covered && !minimized) showPage();
  }

  // The page changes its state by itself (a click of its own, a moderator's mute).
  void pageClicked() {
    pageMuted = !pageMuted;
    if (!desktop.list.front().covered && !desktop.list.front().minimized) showPage();
  }

  void showPage() { ax.setText(button, "AXDescription", pageMuted ? kUnmuteLabel : kMuteLabel); }

  fakes::FakeMainQueue queue;
  fakes::VirtualPause pause{queue};
  fakes::FakeDesktopWindows desktop;
  NodeId button = 0;
  bool pageMuted = false;
};

TEST_F(BackgroundPageTest, ACoveredChromiumPageIsReadAfterAHitTest) {
  runBrowser("Chromium");
  ASSERT_EQ(TeamsUI::currentMuteState(context), false);
  placeWindow(true);
  pageClicked();
  ax.clearMessages();
  EXPECT_EQ(TeamsUI::currentMuteState(context), true);
  EXPECT_EQ(ax.count(Op::hitTest), 1U);
}

TEST_F(BackgroundPageTest, APageInFrontOrAFirefoxPageIsReadWithoutOne) {
  for (const char* toolkit : {"Chromium", "Gecko"}) {
    SCOPED_TRACE(toolkit);
    runBrowser(toolkit);
    context.cached.reset();
    ASSERT_EQ(TeamsUI::currentMuteState(context), false);
    if (std::string(toolkit) == "Gecko") placeWindow(true);
    ax.clearMessages();
    EXPECT_EQ(TeamsUI::currentMuteState(context), false);
    EXPECT_EQ(ax.count(Op::hitTest), 0U);
  }
}

// Mute, unmute, mute again, the window covered throughout: each press goes by the page's state.
TEST_F(BackgroundPageTest, PressesBehindACoverEndInTheAskedState) {
  runBrowser("Chromium");
  ax.onHitTest = [this](NodeId) { showPage(); };
  // The press makes the page change; the covered tree does not show it.
  placeWindow(true);
  ASSERT_EQ(TeamsUI::currentMuteState(context), false);
  for (const bool target : {true, false, true}) {
    SCOPED_TRACE(target ? "mute" : "unmute");
    queue.advance(2.0);  // past the freshness of the last reading
    const auto pressesBefore = ax.performed.size();
    EXPECT_EQ(TeamsUI::setMuted(context, target), Result::pressed);
    if (ax.performed.size() > pressesBefore) pageClicked();
    EXPECT_EQ(pageMuted, target);
  }
}

TEST_F(BackgroundPageTest, ThePageIsAskedAgainOnceWhenItComesBack) {
  runBrowser("Chromium");
  placeWindow(true);
  ASSERT_EQ(TeamsUI::currentMuteState(context), false);
  placeWindow(false);
  ax.clearMessages();
  EXPECT_EQ(TeamsUI::currentMuteState(context), false);
  EXPECT_EQ(ax.count(Op::hitTest), 1U) << "the first reading back in front";
  EXPECT_EQ(TeamsUI::currentMuteState(context), false);
  EXPECT_EQ(ax.count(Op::hitTest), 1U) << "later readings";
}

// A page that cannot be asked: its label says nothing of the state.
TEST_F(BackgroundPageTest, WithoutAHitTestACoveredLabelDecidesNothing) {
  runBrowser("Chromium");
  ax.hitTestResult = kAXErrorNotImplemented;
  placeWindow(true);
  pageClicked();  // muted; the tree still shows "Mute"
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
  queue.advance(2.0);
  EXPECT_EQ(TeamsUI::setMuted(context, false), Result::pressed)
      << "an old label that matches the target is no reason to leave the page muted";
  placeWindow(false);
  queue.advance(2.0);
  ax.hitTestResult = kAXErrorSuccess;
  EXPECT_NE(TeamsUI::currentMuteState(context), std::nullopt);
}

// A minimized Firefox page keeps its old label whatever is asked of it: the label decides
// nothing, and nobody is told to start Firefox with a flag that only Chromium knows.
TEST_F(BackgroundPageTest, AMinimizedFirefoxLabelDecidesNothing) {
  runBrowser("Gecko");
  ax.onHitTest = nullptr;
  ASSERT_EQ(TeamsUI::currentMuteState(context), false);
  placeWindow(false, true);
  for (const bool target : {true, false, true}) {
    SCOPED_TRACE(target ? "mute" : "unmute");
    queue.advance(2.0);  // past the freshness of the last reading
    const auto pressesBefore = ax.performed.size();
    EXPECT_EQ(TeamsUI::setMuted(context, target), Result::pressed)
        << "an old label is no reason to take the page for in step";
    if (ax.performed.size() > pressesBefore) pageClicked();
    EXPECT_EQ(pageMuted, target);
  }
  queue.advance(2.0);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt) << "the label still shows live";
  EXPECT_EQ(TeamsUI::laggingTeams(context), std::nullopt);
  EXPECT_EQ(ax.count(Op::hitTest), 0U);
  placeWindow(false);
  queue.advance(2.0);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt) << "the first reading back";
  queue.advance(2.0);
  EXPECT_EQ(TeamsUI::currentMuteState(context), true);
}

}  // namespace
}  // namespace hushwick
