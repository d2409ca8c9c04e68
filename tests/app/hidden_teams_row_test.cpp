// SPDX-License-Identifier: MIT
// A Teams that hides its controls from accessibility: the row under the status line, the one
// notification per Teams process, and what "Grant Accessibility…" tells afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menu_content.h"
#include "coordinator_fixture.h"

namespace hushwick::testing {
namespace {

using TeamsUI::HiddenTeams;
using TeamsUI::TeamsForm;

const HiddenTeams kChromium{4242, "Chromium", TeamsForm::browserTab, true};
const HiddenTeams kChromiumAgain{4343, "Chromium", TeamsForm::browserTab, false};
constexpr const char* kChromiumRow =
    "Teams hides its controls — restart Chromium with --force-renderer-accessibility";
// Chromium started while accessibility was off: a restart is enough.
constexpr const char* kRestartRow = "Teams hides its controls — quit Chromium and start it again";

using HiddenTeamsRowTest = MenuRowsFixture;

TEST_F(HiddenTeamsRowTest, TheRowUnderTheStatusSaysWhatIsWrongUntilTeamsShowsItsControls) {
  make();
  teams.result = TeamsUI::Result::noMicButton;
  teams.hidden = kChromium;
  pressMute();

  EXPECT_EQ(rowTexts(),
            (std::vector<std::string>{"Not on a call", kChromiumRow,
                                      std::string(kTime) + "Mute — Teams hides its controls", "---",
                                      "Launch at login", "---", "Quit Hushwick"}));

  teams.result = TeamsUI::Result::pressed;
  teams.hidden.reset();
  pressUnmute();
  EXPECT_EQ(rowTexts()[1], std::string(kTime) + "Unmute → Teams");
}

TEST_F(HiddenTeamsRowTest, APressThatFindsTeamsHidingItsControlsSaysSo) {
  struct Case {
    const char* name;
    TeamsUI::Result result;
    bool hidden;
    const char* event;
  } cases[] = {
      {"its windows shown, off the accessibility bus", TeamsUI::Result::teamsNotRunning, true,
       "Mute — Teams hides its controls"},
      {"on the bus, its pages empty", TeamsUI::Result::noMicButton, true,
       "Mute — Teams hides its controls"},
      {"not running at all", TeamsUI::Result::teamsNotRunning, false, "Mute — Teams not running"},
      {"running without a meeting", TeamsUI::Result::noMicButton, false,
       "Mute — no Teams meeting found"},
  };
  // ... and one that finds Teams only in a background tab, where the browser hides it.
  make();
  teams.result = TeamsUI::Result::teamsNotRunning;
  teams.backgroundTab = true;
  pressMute();
  EXPECT_EQ(coordinator->lastEvent(),
            std::string(kTime) + "Mute — Teams is in a background tab — bring it to the front");
  teams.backgroundTab = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    pressUnmute();  // the headset live again, so that the press below is one
    make();
    teams.result = c.result;
    teams.hidden.reset();
    if (c.hidden) teams.hidden = kChromium;
    pressMute();
    EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + c.event);
    EXPECT_EQ(log.messages("coordinator").back(), c.event);
  }
}

TEST_F(HiddenTeamsRowTest, EachHiddenTeamsProcessIsNotifiedOnceWithItsFix) {
  make();
  teams.result = TeamsUI::Result::noMicButton;
  teams.hidden = kChromium;
  pressMute();
  pressUnmute();
  setInCall(true);
  queue.advance(3.0);  // polls in the call find the same

  ASSERT_EQ(titles(), std::vector<std::string>{"Teams hides its controls from Hushwick"});
  EXPECT_EQ(notifications.added[0].request.content.body,
            TeamsUI::hiddenNotificationBody(kChromium));

  // Chromium started again, still without the flag: a new process, told again.
  teams.hidden = kChromiumAgain;
  pressMute();
  EXPECT_EQ(titles().size(), 2U);
}

TEST_F(HiddenTeamsRowTest, TheSameFindingIsNotAnnouncedAgain) {
  make();
  teams.result = TeamsUI::Result::noMicButton;
  teams.hidden = kChromium;
  pressMute();
  int announcements = 0;
  auto watch = coordinator->objectWillChange().sink([&] { ++announcements; });
  teams.state.reset();
  setInCall(true);
  announcements = 0;
  queue.advance(1.0);  // one poll: it reads Teams and finds the same
  // Neither teamsMuted (still unknown) nor the finding changed: nothing to announce.
  EXPECT_EQ(announcements, 0);
}

TEST_F(HiddenTeamsRowTest, GrantingAccessibilityTellsWhichProgramsMustBeRestarted) {
  struct Case {
    const char* name;
    std::vector<std::string> programs;
    const char* body;
  } cases[] = {
      {"Teams among them",
       {"Chromium (Teams)", "Gedit"},
       "Restart these applications before they show their controls: Chromium (Teams), Gedit."},
      {"none", {}, "Running applications show their controls to Hushwick."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    menu.reset();
    notifications.added.clear();
    accessibility.trusted = false;
    make();
    teams.programs = c.programs;
    const int reads = teams.stateReads;
    const std::size_t prompts = accessibility.promptCount;
    ASSERT_EQ(rowTexts()[3], "Grant Accessibility…");

    menu->activate(MenuRow::Command::grantAccessibility);
    EXPECT_EQ(accessibility.promptCount, prompts + 1) << "accessibility is switched on at once";
    EXPECT_TRUE(notifications.added.empty()) << "toolkits that follow the switch join first";

    queue.advance(MuteCoordinator::kGrantSettleDelay);
    ASSERT_EQ(titles(), std::vector<std::string>{"Accessibility is on"});
    EXPECT_EQ(notifications.added[0].request.content.body, c.body);
    EXPECT_EQ(teams.stateReads, reads + 1) << "Teams is looked at again";
    EXPECT_TRUE(teams.setMutedCalls.empty()) << "and nothing is pressed";
  }
}

TEST_F(HiddenTeamsRowTest, AfterTheGrantTheHiddenTeamsShowsItsRowAndItsOwnNotification) {
  accessibility.trusted = false;
  make();
  teams.programs = {"Chromium (Teams)"};
  rowTexts();
  menu->activate(MenuRow::Command::grantAccessibility);
  teams.hidden = kChromiumAgain;
  queue.advance(MuteCoordinator::kGrantSettleDelay);

  EXPECT_EQ(titles(), (std::vector<std::string>{"Accessibility is on",
                                                "Teams hides its controls from Hushwick"}));
  EXPECT_EQ(rowTexts()[1], kRestartRow);
}

TEST_F(HiddenTeamsRowTest, FirefoxStillJoiningAfterTheSwitchWentOnIsNotTakenForHiding) {
  const HiddenTeams firefox{5151, "Firefox", TeamsForm::browserTab, false,
                            TeamsUI::ProgramFamily::gecko};
  accessibility.trusted = false;
  make();
  accessibility.setTrusted(true);
  teams.result = TeamsUI::Result::teamsNotRunning;
  teams.hidden = firefox;
  pressMute();
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Mute — Teams not running");
  EXPECT_EQ(coordinator->teamsHidden(), std::nullopt);
  EXPECT_TRUE(notifications.added.empty());

  // Still off the bus a few seconds on: its own setting keeps it away.
  queue.advance(TeamsUI::kGeckoJoinTime);
  pressUnmute();
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Unmute — Teams hides its controls");
  EXPECT_EQ(rowTexts()[1], TeamsUI::hiddenRow(firefox));
  EXPECT_EQ(titles(), std::vector<std::string>{"Teams hides its controls from Hushwick"});
}

TEST_F(HiddenTeamsRowTest, AGrantFollowUpDoesNothingOnceTheCoordinatorIsGone) {
  accessibility.trusted = false;
  make();
  rowTexts();
  menu->activate(MenuRow::Command::grantAccessibility);
  menu.reset();
  coordinator.reset();
  queue.advance(MuteCoordinator::kGrantSettleDelay);
  EXPECT_TRUE(notifications.added.empty());
  EXPECT_EQ(teams.restartListings, 0);
}

}  // namespace
}  // namespace hushwick::testing
