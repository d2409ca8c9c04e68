// SPDX-License-Identifier: MIT
#include "app/mute_coordinator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coordinator_fixture.h"
#include "fakes/named_cases.h"

namespace hushwick::testing {
namespace {

using Result = TeamsUI::Result;
using fakes::PrintTo;  // NOLINT(misc-unused-using-decls): found by gtest's printer

class MuteCoordinatorTest : public CoordinatorFixture {};

TEST_F(MuteCoordinatorTest, StartsWaitingWithTeamsUnknownAndAsksForNotificationsOnce) {
  audio.device(kHeadset).volume = 0.0F;  // the headset is muted when we start
  const auto& c = make();

  EXPECT_EQ(c.lastEvent(), "Waiting for Jabra button…");
  EXPECT_EQ(c.teamsMuted(), std::nullopt);
  EXPECT_EQ(c.jabra().isMuted(), true);
  EXPECT_TRUE(c.isMuted());  // the headset's state, while Teams' is unknown
  EXPECT_EQ(c.lowBatteryThreshold(), 30);
  ASSERT_EQ(notifications.authorizationRequests.size(), 1U);
  EXPECT_EQ(notifications.authorizationRequests[0].options, 6U);  // alert and sound
  EXPECT_EQ(background.pendingCount(), 1U);                       // the battery's first reading
  EXPECT_TRUE(teams.setMutedCalls.empty());
}

TEST_F(MuteCoordinatorTest, IsMutedIsFalseWhenNeitherSideKnows) {
  audio.removeDevice(kHeadset);
  const auto& c = make();
  EXPECT_EQ(c.jabra().isMuted(), std::nullopt);
  EXPECT_FALSE(c.isMuted());
}

// Every button event against every result: the status line and what Teams' state becomes.
TEST_F(MuteCoordinatorTest, ButtonEventsGiveTheirStatusLineAndTeamsState) {
  enum class Press { mute, unmute, bounce };
  struct Case {
    Press press;
    Result result;
    std::optional<bool> teamsBefore;
    std::string message;
    std::optional<bool> teamsAfter;
  } cases[] = {
      {Press::mute, Result::pressed, std::nullopt, "Mute → Teams", true},
      {Press::mute, Result::alreadyInSync, false, "Mute — Teams already in sync", false},
      {Press::mute, Result::notTrusted, std::nullopt, "Mute — grant Accessibility to Hushwick",
       std::nullopt},
      {Press::mute, Result::teamsNotRunning, false, "Mute — Teams not running", false},
      {Press::mute, Result::noMicButton, std::nullopt, "Mute — no Teams meeting found",
       std::nullopt},
      {Press::unmute, Result::pressed, true, "Unmute → Teams", false},
      {Press::unmute, Result::alreadyInSync, true, "Unmute — Teams already in sync", true},
      {Press::unmute, Result::notTrusted, true, "Unmute — grant Accessibility to Hushwick", true},
      {Press::unmute, Result::teamsNotRunning, std::nullopt, "Unmute — Teams not running",
       std::nullopt},
      {Press::unmute, Result::noMicButton, true, "Unmute — no Teams meeting found", true},
      {Press::bounce, Result::pressed, std::nullopt, "Toggle → Teams", std::nullopt},
      {Press::bounce, Result::pressed, true, "Toggle → Teams", false},
      {Press::bounce, Result::pressed, false, "Toggle → Teams", true},
      {Press::bounce, Result::alreadyInSync, true, "Toggle — Teams already in sync", true},
      {Press::bounce, Result::notTrusted, false, "Toggle — grant Accessibility to Hushwick", false},
      {Press::bounce, Result::teamsNotRunning, true, "Toggle — Teams not running", true},
      {Press::bounce, Result::noMicButton, std::nullopt, "Toggle — no Teams meeting found",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " from " +
                 (c.teamsBefore ? (*c.teamsBefore ? "muted" : "live") : "unknown"));
    coordinator.reset();
    teams = fakes::FakeTeamsControl{};
    // An unmute press needs a muted headset; the other presses need a live one.
    audio.device(kHeadset).volume = c.press == Press::unmute && !c.teamsBefore ? 0.0F : 0.6F;
    make();
    // Teams' state is learnt through presses that Teams accepted; a press answered "already in
    // sync" then moves the headset without touching what we know of Teams.
    if (c.teamsBefore == true) {
      teams.nextResults = {Result::pressed, Result::alreadyInSync};
      pressMute();
      if (c.press != Press::unmute) pressUnmute();
    } else if (c.teamsBefore == false) {
      teams.nextResults = {Result::pressed, Result::pressed};
      pressMute();
      pressUnmute();
    }
    ASSERT_EQ(coordinator->teamsMuted(), c.teamsBefore);
    teams.setMutedCalls.clear();
    teams.nextResults.clear();
    teams.result = c.result;

    if (c.press == Press::mute) pressMute();
    if (c.press == Press::unmute) pressUnmute();
    if (c.press == Press::bounce) pressBounce();

    ASSERT_EQ(teams.setMutedCalls.size(), 1U);
    const std::optional<bool> target = c.press == Press::mute     ? std::optional<bool>(true)
                                       : c.press == Press::unmute ? std::optional<bool>(false)
                                                                  : std::nullopt;
    EXPECT_EQ(teams.setMutedCalls[0], target);
    EXPECT_EQ(coordinator->lastEvent(), kTime + c.message);
    EXPECT_EQ(coordinator->teamsMuted(), c.teamsAfter);
    EXPECT_EQ(log.messages("coordinator").back(), c.message);
  }
}

TEST_F(MuteCoordinatorTest, ButtonPressLeavesTheHeadsetAlone) {
  make();
  teams.result = Result::noMicButton;
  const auto writes = audio.writes.size();
  pressMute();
  EXPECT_EQ(audio.writes.size(), writes);
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Mute — no Teams meeting found");
}

// Every poll outside a call forgets Teams' state; only the first, which changes it, announces.
TEST_F(MuteCoordinatorTest, OutsideACallThePollForgetsTeamsAndAnnouncesOnlyTheChange) {
  auto& c = make();
  teams.nextResults.push_back(Result::pressed);
  pressMute();
  ASSERT_EQ(c.teamsMuted(), true);
  int announcements = 0;
  auto token = c.objectWillChange().sink([&] { ++announcements; });

  queue.advance(3.0);

  EXPECT_EQ(announcements, 1);
  EXPECT_EQ(c.teamsMuted(), std::nullopt);
  EXPECT_EQ(teams.stateReads, 0);
}

// Outside a call there is nothing to poll: whatever came before (no call yet, a call that
// ended, the headset gone in a call, a press), ten minutes wake the program only for the
// battery's ten refreshes.
enum class Before { nothing, call, unpluggedInCall, press };
struct IdleCase {
  const char* name;
  Before before;
};

class OutsideACall : public CoordinatorFixture, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(OutsideACall, OnlyTheBatteryRefreshWakesTheProgram) {
  make();
  finishReadings();
  switch (GetParam().before) {
    case Before::nothing:
      break;
    case Before::call:
      setInCall(true);
      queue.advance(5.0);
      setInCall(false);
      break;
    case Before::unpluggedInCall:
      setInCall(true);
      queue.advance(5.0);
      audio.removeDevice(kHeadset);
      audio.fireDeviceList();
      queue.drain();
      break;
    case Before::press:
      teams.nextResults.push_back(Result::pressed);
      pressMute();
      ASSERT_EQ(coordinator->teamsMuted(), true);
      break;
  }
  // A tick after a press outside a call forgets what it set, as the poll always did.
  queue.advance(1.0);
  finishReadings();
  ASSERT_EQ(coordinator->teamsMuted(), std::nullopt);
  const auto reads = teams.stateReads;
  const auto wakeUps = queue.wakeUps();

  queue.advance(600.0);

  EXPECT_EQ(queue.wakeUps() - wakeUps, 10U);
  EXPECT_EQ(teams.stateReads, reads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideACall,
    ::testing::Values(IdleCase{"NoCallYet", Before::nothing}, IdleCase{"AfterACall", Before::call},
                      IdleCase{"HeadsetUnpluggedInACall", Before::unpluggedInCall},
                      IdleCase{"AfterAPress", Before::press}),
    [](const auto& p) { return std::string(p.param.name); });

// The poll runs from the call's start, whichever way the call shows up, and stops at its end,
// which forgets Teams' state at once, as the poll's next tick would have.
TEST_F(MuteCoordinatorTest, ThePollRunsFromTheCallsStartToItsEnd) {
  struct Case {
    const char* name;
    bool inUseAtStart;
  } cases[] = {{"call starts later", false}, {"headset already in use", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audio.device(kHeadset).running = c.inUseAtStart ? 1 : 0;
    make();
    if (!c.inUseAtStart) setInCall(true);
    teams.stateReads = 0;
    teams.state = true;
    queue.advance(3.0);
    EXPECT_EQ(teams.stateReads, 3);
    ASSERT_EQ(coordinator->teamsMuted(), true);

    setInCall(false);
    EXPECT_EQ(coordinator->teamsMuted(), std::nullopt);
    queue.advance(5.0);
    EXPECT_EQ(teams.stateReads, 3);

    setInCall(true);
    queue.advance(1.0);
    EXPECT_EQ(teams.stateReads, 4);
    EXPECT_EQ(coordinator->teamsMuted(), true);
    coordinator.reset();
    audio.device(kHeadset).running = 0;
  }
}

TEST_F(MuteCoordinatorTest, FailedReadPausesQueriesForFiveSecondsExactly) {
  make();
  setInCall(true);
  teams.nextStates = {std::nullopt};
  teams.state = false;

  queue.advance(1.0);  // first poll at T: the read fails
  EXPECT_EQ(teams.stateReads, 1);
  EXPECT_EQ(coordinator->teamsMuted(), std::nullopt);
  queue.advance(4.0);  // polls at T+1 ... T+4: all earlier than T+5
  EXPECT_EQ(teams.stateReads, 1);
  queue.advance(1.0);  // the poll at exactly T+5 queries again
  EXPECT_EQ(teams.stateReads, 2);
  EXPECT_EQ(coordinator->teamsMuted(), false);
}

TEST_F(MuteCoordinatorTest, PauseOutlastsTheEndOfTheCall) {
  make();
  setInCall(true);
  teams.nextStates = {std::nullopt};
  teams.state = true;
  queue.advance(1.0);  // T: failed read
  ASSERT_EQ(teams.stateReads, 1);

  setInCall(false);
  queue.advance(1.0);
  setInCall(true);     // a new call within the pause
  queue.advance(3.0);  // polls at T+2 ... T+4
  EXPECT_EQ(teams.stateReads, 1);
  queue.advance(1.0);  // T+5
  EXPECT_EQ(teams.stateReads, 2);
}

// Intervals are measured on the monotonic clock: the wall clock set an hour either way (a time
// server, a manual change) neither stretches nor cuts the pause after a failed read, nor makes a
// press look like the echo of our own write. The status line's time of day follows the wall.
struct WallStepCase {
  const char* name;
  double step;
  const char* timeAfterTwoSteps;
};

class WallClockStep : public CoordinatorFixture,
                      public ::testing::WithParamInterface<WallStepCase> {};

TEST_P(WallClockStep, NeitherStretchesThePauseNorSwallowsPresses) {
  const auto& c = GetParam();
  make();
  setInCall(true);
  teams.nextStates = {std::nullopt};
  teams.state = true;

  queue.advance(1.0);  // T: the read fails
  ASSERT_EQ(teams.stateReads, 1);
  queue.stepWallClock(c.step);
  queue.advance(4.0);  // T+1 ... T+4: still paused
  EXPECT_EQ(teams.stateReads, 1);
  queue.advance(1.0);  // T+5: Teams' mute is copied to the headset, which we write
  EXPECT_EQ(teams.stateReads, 2);
  ASSERT_EQ(coordinator->jabra().isMuted(), true);

  queue.stepWallClock(c.step);  // right after our write
  queue.advance(1.0);
  pressUnmute();  // a real press, a second after our write
  EXPECT_EQ(teams.setMutedCalls, (std::vector<std::optional<bool>>{false}));
  EXPECT_EQ(coordinator->lastEvent(), std::string(c.timeAfterTwoSteps) + "Unmute → Teams");
}

INSTANTIATE_TEST_SUITE_P(Table, WallClockStep,
                         ::testing::Values(WallStepCase{"HourBack", -3600.0, "06:00  "},
                                           WallStepCase{"HourForward", 3600.0, "10:00  "}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MuteCoordinatorTest, FirstReadInACallCopiesTeamsToTheHeadsetOnlyWhenTheyDiffer) {
  struct Case {
    const char* name;
    float headsetVolume;
    bool teams;
    bool writes;
    std::string note;
  } cases[] = {
      {"Teams muted, headset live", 0.6F, true, true, "Teams muted → Jabra"},
      {"Teams live, headset muted", 0.0F, false, true, "Teams unmuted → Jabra"},
      {"Teams muted, headset muted", 0.0F, true, false, ""},
      {"Teams live, headset live", 0.6F, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    audio.writes.clear();
    audio.device(kHeadset).volume = c.headsetVolume;
    teams = fakes::FakeTeamsControl{};
    teams.state = c.teams;
    make();
    setInCall(true);

    queue.advance(1.0);

    EXPECT_EQ(coordinator->teamsMuted(), c.teams);
    EXPECT_EQ(coordinator->jabra().isMuted(), c.teams);
    if (c.writes) {
      ASSERT_EQ(audio.writes.size(), 1U);
      EXPECT_EQ(audio.writes[0].value, c.teams ? 0.0F : 0.6F);
      EXPECT_EQ(coordinator->lastEvent(), kTime + c.note);
    } else {
      EXPECT_TRUE(audio.writes.empty());
      EXPECT_EQ(coordinator->lastEvent(), "Waiting for Jabra button…");
    }
  }
}

TEST_F(MuteCoordinatorTest, AHeadsetLeftApartFromAnUnchangedTeamsFollowsItOnceSettled) {
  make();
  setInCall(true);
  teams.state = true;
  queue.advance(1.0);  // learnt: Teams muted, headset muted to match
  ASSERT_EQ(audio.writes.size(), 1U);

  // The user unmutes the headset while Teams is unreachable for the press; Teams' state reads
  // the same as before at every poll after it.
  teams.result = Result::teamsNotRunning;
  queue.advance(0.6);  // out of the window in which our own write is ignored
  pressUnmute();
  ASSERT_EQ(coordinator->jabra().isMuted(), false);
  ASSERT_EQ(coordinator->teamsMuted(), true);

  queue.advance(1.0);
  ASSERT_EQ(audio.writes.size(), 2U) << "headset and meeting left apart for good";
  EXPECT_EQ(audio.writes[1].value, 0.0F);
  EXPECT_EQ(coordinator->jabra().isMuted(), true);
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Teams muted → Jabra");
  queue.advance(3.0);
  EXPECT_EQ(audio.writes.size(), 2U) << "copied again once they agree";
}

// A meeting whose button follows the presses, and headset presses whose volume changes come
// 100–400 ms apart: many end as toggles, which flip Teams and leave the headset as it was.
// Whatever the sequence, a quiet moment later headset and meeting agree.
TEST_F(MuteCoordinatorTest, AfterAnyRunOfQuickPressesHeadsetAndMeetingAgree) {
  struct Case {
    const char* name;
    bool startMuted;
    std::vector<double> gaps;  // seconds between alternating volume changes, the first a drop
  };
  std::vector<Case> cases = {
      {"MuteAndUnmute164MsApartFromLive", false, {0.164}},
      {"MuteAndUnmute164MsApartFromMuted", true, {0.164}},
      {"UnmuteThenMuteFromMuted", true, {0.2, 0.35}},
      {"TwoBouncesInARow", false, {0.1, 0.2, 0.1}},
  };
  // A soak: a fixed pseudo-random run of presses 100–400 ms apart.
  Case soak{"FortyPressesHundredToFourHundredMsApart", false, {}};
  std::uint32_t seed = 27;
  for (int i = 0; i < 40; ++i) {
    seed = seed * 1664525U + 1013904223U;
    soak.gaps.push_back(0.1 + 0.3 * static_cast<double>(seed >> 8U) / double(1U << 24U));
  }
  cases.push_back(soak);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    audio.device(kHeadset).volume = c.startMuted ? 0.0F : 0.6F;
    teams = fakes::FakeTeamsControl{};
    teams.followsPresses = true;
    teams.state = c.startMuted;
    make();
    setInCall(true);
    queue.advance(1.0);
    ASSERT_EQ(coordinator->jabra().isMuted(), c.startMuted);

    // From live the first change is a drop; from muted it is the level coming back.
    bool silent = !c.startMuted;
    for (const double gap : c.gaps) {
      audio.changeVolume(kHeadset, silent ? 0.0F : 0.6F);
      silent = !silent;
      queue.advance(gap);
    }
    audio.changeVolume(kHeadset, silent ? 0.0F : 0.6F);

    // The press window and one poll.
    queue.advance(2.0);
    ASSERT_TRUE(teams.state.has_value());
    EXPECT_EQ(coordinator->jabra().isMuted(), teams.state);
    EXPECT_EQ(audio.device(kHeadset).volume == 0.0F, *teams.state) << "the headset's own level";
    EXPECT_EQ(coordinator->isMuted(), *teams.state);
  }
}

TEST_F(MuteCoordinatorTest, TeamsChangeDuringTheCallIsCopiedAgain) {
  make();
  setInCall(true);
  teams.state = false;
  queue.advance(1.0);
  EXPECT_TRUE(audio.writes.empty());  // both live already

  teams.state = true;  // the user muted in Teams itself
  queue.advance(1.0);
  ASSERT_EQ(audio.writes.size(), 1U);
  EXPECT_EQ(audio.writes[0].value, 0.0F);
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Teams muted → Jabra");
}

TEST_F(MuteCoordinatorTest, AReadingJustAfterAPressThatStillShowsTheOldStateIsNotCopied) {
  make();
  setInCall(true);
  teams.state = true;
  queue.advance(1.0);  // learnt: Teams muted, headset muted to match
  ASSERT_EQ(audio.writes.size(), 1U);

  // The user unmutes on the headset; Teams takes the press, but its button still shows
  // "muted" at the next poll, 0.4 s later.
  queue.advance(0.6);
  pressUnmute();
  ASSERT_EQ(coordinator->teamsMuted(), false);
  queue.advance(0.4);
  EXPECT_EQ(audio.writes.size(), 1U) << "the headset was muted again just after its unmute";
  EXPECT_EQ(coordinator->jabra().isMuted(), false);
  EXPECT_EQ(coordinator->teamsMuted(), false);

  // A poll later Teams still says muted: that is believed, and the headset follows.
  queue.advance(1.0);
  ASSERT_EQ(audio.writes.size(), 2U);
  EXPECT_EQ(audio.writes[1].value, 0.0F);
  EXPECT_EQ(coordinator->teamsMuted(), true);
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Teams muted → Jabra");
}

TEST_F(MuteCoordinatorTest, MonitorAnnouncementsAreForwardedOncePerChange) {
  auto& c = make();
  int announcements = 0;
  auto token = c.objectWillChange().sink([&] { ++announcements; });

  setInCall(false);  // the running flag already reads 0: no assignment
  EXPECT_EQ(announcements, 0);
  setInCall(true);  // isInCall := true
  EXPECT_EQ(announcements, 1);

  announcements = 0;
  power.setReport("-Jabra Speak2 75 (id=77) 80%; charging\n");
  background.runOldest();
  queue.drain();  // a finished battery reading changes level and isCharging
  EXPECT_EQ(announcements, 2);

  announcements = 0;
  queue.advance(BatteryMonitor::kRefreshIntervalSeconds);
  background.runAll();
  queue.drain();  // the same reading again: nothing changed, nothing to forward
  EXPECT_EQ(announcements, 0);
}

TEST_F(MuteCoordinatorTest, NothingRunsAfterTheCoordinatorIsGone) {
  make();
  setInCall(true);
  audio.changeVolume(kHeadset, 0.0F);  // a deferred mute armed
  queue.drain();
  setInCall(false);
  audio.changeRunning(kHeadset, 1);  // a call start queued, not yet delivered
  ASSERT_GE(background.pendingCount(), 1U);
  const auto lines = log.lines.size();

  coordinator.reset();
  background.runAll();
  queue.advance(5.0);  // poll timer, deferred mute and the call start all due

  EXPECT_EQ(log.lines.size(), lines);
  EXPECT_TRUE(teams.setMutedCalls.empty());
  EXPECT_EQ(teams.stateReads, 0);
  EXPECT_TRUE(notifications.added.empty());
}

}  // namespace
}  // namespace hushwick::testing
