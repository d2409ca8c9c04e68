// SPDX-License-Identifier: MIT
// A Teams page whose accessibility tree is built late, or never: the press waits for it within
// a bound, the in-call poll does not wait every second, and a Teams that stays empty (or is not
// on the accessibility bus at all) is noted as hiding its controls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_desktop_windows.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_pause.h"
#include "teams_fixture.h"

namespace hushwick {
namespace {

using TeamsUI::HiddenTeams;
using TeamsUI::Result;
using TeamsUI::TeamsForm;

constexpr const char* kMuteLabel = "Mute (Ctrl+Shift+M)";
constexpr const char* kUnmuteLabel = "Unmute (Ctrl+Shift+M)";
constexpr const char* kMeetingTitle = "Meeting | Microsoft Teams - Chromium";

class PageTreeWaitTest : public TeamsFixture {
 protected:
  PageTreeWaitTest() {
    context.clock = &queue;
    context.pause = &pause;
    context.desktopWindows = &desktop;
  }

  // Chromium showing the meeting in a window whose page tree has no content yet, as it is right
  // after an assistive client first asked. Returns the page.
  NodeId runBrowserWithEmptyPage(std::int32_t pid = kTeamsPid) {
    const NodeId application = ax.addElement();
    ax.setText(application, "AXRole", "AXApplication");
    ax.setApplication(pid, application);
    apps.applications = {{std::nullopt, pid, "Chromium", "Chromium", {kMeetingTitle}}};
    const NodeId window = addElement(application, "AXWindow");
    ax.setText(window, "AXTitle", kMeetingTitle);
    const NodeId page = addElement(addElement(window, "AXGroup"), "AXWebArea");
    ax.setText(page, "AXTitle", "Meeting | Microsoft Teams");
    ax.setElements(page, "AXChildren", {});
    return page;
  }

  // The page's tree arrives `seconds` from now: the meeting's controls with the button.
  void fillLater(NodeId page, double seconds, const std::string& label) {
    queue.asyncAfter(seconds, WorkItem([this, page, label] {
                       const NodeId toolbar = addElement(page, "AXGroup");
                       addButton(toolbar, "Camera");
                       addButton(toolbar, label);
                     }));
  }

  [[nodiscard]] double elapsedSince(MonotonicTime start) const {
    return secondsBetween(start, queue.monotonicNow());
  }

  fakes::FakeMainQueue queue;
  fakes::VirtualPause pause{queue};
  fakes::FakeDesktopWindows desktop;
};

TEST_F(PageTreeWaitTest, TheFirstPressWaitsForThePageToFillAndReachesTheButton) {
  const NodeId page = runBrowserWithEmptyPage();
  fillLater(page, 0.3, kMuteLabel);
  const MonotonicTime start = queue.monotonicNow();

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);

  ASSERT_EQ(ax.performed.size(), 1U);
  EXPECT_GE(elapsedSince(start), 0.3);
  EXPECT_LT(elapsedSince(start), 0.3 + 2 * TeamsUI::kContentPollInterval)
      << "the wait ends as soon as the page has content";
  EXPECT_EQ(context.hidden, std::nullopt);
}

TEST_F(PageTreeWaitTest, APageThatStaysEmptyIsWaitedForOneSecondThenTeamsHidesItsControls) {
  runBrowserWithEmptyPage();
  const MonotonicTime start = queue.monotonicNow();

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::noMicButton);

  EXPECT_GE(elapsedSince(start), TeamsUI::kContentWait);
  EXPECT_LT(elapsedSince(start), TeamsUI::kContentWait + 2 * TeamsUI::kContentPollInterval);
  EXPECT_EQ(context.hidden,
            (HiddenTeams{kTeamsPid, "Chromium", TeamsForm::browserTab, /*onBus=*/true}));

  // Once waited for in vain, the same process is not waited for again, by a press or a poll.
  const MonotonicTime later = queue.monotonicNow();
  EXPECT_EQ(TeamsUI::setMuted(context, false), Result::noMicButton);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
  EXPECT_EQ(elapsedSince(later), 0.0);
  EXPECT_TRUE(context.hidden.has_value()) << "still hidden";
  EXPECT_TRUE(ax.performed.empty());
}

TEST_F(PageTreeWaitTest, TheInCallPollWaitsOnceAndNotEverySecond) {
  const NodeId page = runBrowserWithEmptyPage();

  MonotonicTime start = queue.monotonicNow();
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
  EXPECT_GE(elapsedSince(start), TeamsUI::kContentWait);

  // The page fills only later; the next polls do not wait for it again...
  for (int poll = 0; poll < 3; ++poll) {
    start = queue.monotonicNow();
    EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
    EXPECT_EQ(elapsedSince(start), 0.0) << "poll " << poll;
  }
  // ...and find the button at once when it is there.
  fillLater(page, 0.0, kUnmuteLabel);
  queue.drain();
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::optional(true));
  EXPECT_EQ(context.hidden, std::nullopt);
}

TEST_F(PageTreeWaitTest, APressStillWaitsAfterThePollWaitedForAPageThatFilledInTime) {
  const NodeId page = runBrowserWithEmptyPage();
  fillLater(page, 0.2, kMuteLabel);
  ASSERT_EQ(TeamsUI::currentMuteState(context), std::optional(false));

  // The user opens another meeting in the same tab: its tree is built anew.
  context.cached.reset();
  ax.setElements(page, "AXChildren", {});
  fillLater(page, 0.4, kUnmuteLabel);
  const MonotonicTime start = queue.monotonicNow();
  EXPECT_EQ(TeamsUI::setMuted(context, false), Result::pressed);
  EXPECT_GE(elapsedSince(start), 0.4);
}

TEST_F(PageTreeWaitTest, PagesWithContentButNoMeetingAreLookedAtOnceMoreAndNotWaitedFor) {
  const NodeId page = runBrowserWithEmptyPage();
  addButton(addElement(page, "AXGroup"), "New chat");
  const MonotonicTime start = queue.monotonicNow();

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::noMicButton);
  // One look a poll interval later shows the tree is not growing.
  EXPECT_EQ(pause.count, 1);
  EXPECT_NEAR(elapsedSince(start), TeamsUI::kContentPollInterval, 1e-6);
  EXPECT_EQ(context.hidden, std::nullopt) << "Teams shows its controls; it is just no meeting";

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::noMicButton);
  EXPECT_EQ(pause.count, 1) << "a later press does not look again";
  EXPECT_EQ(context.hidden, std::nullopt);
}

// Chromium builds the tree in steps after the first question: a page with some content whose
// meeting controls come a moment later is waited for while it grows.
TEST_F(PageTreeWaitTest, APageStillFillingIsWaitedForWhileItGrows) {
  const NodeId page = runBrowserWithEmptyPage();
  addElement(page, "AXGroup");
  queue.asyncAfter(0.03, WorkItem([this, page] { addElement(page, "AXGroup"); }));
  fillLater(page, 0.08, kMuteLabel);

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
  EXPECT_EQ(ax.performed.size(), 1U);
  EXPECT_EQ(context.hidden, std::nullopt);
}

TEST_F(PageTreeWaitTest, ABrowserStartedAgainIsWaitedForAgain) {
  runBrowserWithEmptyPage(kTeamsPid);
  ASSERT_EQ(TeamsUI::setMuted(context, true), Result::noMicButton);
  ASSERT_TRUE(context.hidden.has_value());

  const NodeId page = runBrowserWithEmptyPage(kTeamsPid + 1);
  fillLater(page, 0.5, kMuteLabel);
  const MonotonicTime start = queue.monotonicNow();
  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
  EXPECT_GE(elapsedSince(start), 0.5);
  EXPECT_EQ(context.hidden, std::nullopt);
}

TEST_F(PageTreeWaitTest, ABrowserThatGoesAwayDuringTheWaitEndsIt) {
  runBrowserWithEmptyPage();
  queue.asyncAfter(0.2, WorkItem([this] { apps.applications.clear(); }));
  const MonotonicTime start = queue.monotonicNow();

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::noMicButton);
  EXPECT_LT(elapsedSince(start), 0.2 + 2 * TeamsUI::kContentPollInterval);
  EXPECT_EQ(context.hidden, std::nullopt);
}

TEST_F(PageTreeWaitTest, TeamsOwnApplicationWithoutAPageTreeHidesItsControls) {
  // teams-for-linux started without accessibility: its window lists one child that answers
  // nothing.
  const NodeId application = runTeams();
  apps.applications = {
      {std::nullopt, kTeamsPid, "teams-for-linux", "Chromium", {"Chat | Microsoft Teams"}}};
  const NodeId window = addElement(application, "AXWindow", "Chat | Microsoft Teams");
  const NodeId nothing = ax.addElement();
  ax.invalidate(nothing);
  ax.addChild(window, nothing);

  EXPECT_EQ(TeamsUI::setMuted(context, std::nullopt), Result::noMicButton);
  EXPECT_EQ(context.hidden, (HiddenTeams{kTeamsPid, "teams-for-linux", TeamsForm::application,
                                         /*onBus=*/true}));
}

TEST_F(PageTreeWaitTest, TeamsWithWindowsButNotOnTheAccessibilityBusHidesItsControls) {
  struct Case {
    const char* name;
    DesktopWindow window;
    std::optional<HiddenTeams> hidden;
  } cases[] = {
      {"a Chromium tab",
       {77, kMeetingTitle, "Chromium"},
       HiddenTeams{77, "Chromium", TeamsForm::browserTab, false}},
      {"an Edge tab with a profile",
       {78, "Meeting | Microsoft Teams - Work - Microsoft Edge", "Microsoft-edge"},
       HiddenTeams{78, "Microsoft Edge", TeamsForm::browserTab, false}},
      {"a web app installed from Chrome",
       {79, "Meeting | Microsoft Teams", "Google-chrome"},
       HiddenTeams{79, "Google Chrome", TeamsForm::webApp, false}},
      {"teams-for-linux before its page has a title",
       {80, "teams-for-linux", "teams-for-linux"},
       HiddenTeams{80, "teams-for-linux", TeamsForm::application, false}},
      {"a browser without Teams", {81, "Mail - Chromium", "Chromium"}, std::nullopt},
      {"a window that names no process", {0, kMeetingTitle, "Chromium"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apps.applications = {{std::nullopt, 5, "Files", "GTK", {"Home"}}};
    desktop.list = {{5, "Home", "Org.gnome.Nautilus"}, c.window};
    const MonotonicTime start = queue.monotonicNow();

    EXPECT_EQ(TeamsUI::setMuted(context, true), Result::teamsNotRunning);
    EXPECT_EQ(context.hidden, c.hidden);
    EXPECT_EQ(elapsedSince(start), 0.0) << "nothing to wait for: it will not join by itself";
  }
}

TEST_F(PageTreeWaitTest, AnApplicationOnTheBusIsNotTakenForAHiddenOne) {
  fillLater(runBrowserWithEmptyPage(), 0.0, kMuteLabel);
  queue.drain();
  desktop.list = {{kTeamsPid, kMeetingTitle, "Chromium"}};

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
  EXPECT_EQ(context.hidden, std::nullopt);
}

}  // namespace
}  // namespace hushwick
