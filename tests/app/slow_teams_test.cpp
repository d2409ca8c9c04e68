// SPDX-License-Identifier: MIT
// The coordinator against a Teams that answers late: operations one at a time, presses that
// arrive meanwhile carried out afterwards (the latest winning), polls skipped rather than
// queued, and every outcome noted in the order of the presses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coordinator_fixture.h"

namespace hushwick::testing {
namespace {

using Result = TeamsUI::Result;
using ::testing::ElementsAre;

class SlowTeamsTest : public CoordinatorFixture {
 protected:
  SlowTeamsTest() { teams.deferred = true; }
};

TEST_F(SlowTeamsTest, PressesWhileTeamsIsBusyWaitAndTheLatestWins) {
  make();
  pressMute();  // under way
  pressUnmute();
  pressMute();  // replaces the unmute that waited
  ASSERT_EQ(teams.setMutedCalls.size(), 1U);
  EXPECT_EQ(coordinator->lastEvent(), "Waiting for Jabra button…");

  ASSERT_TRUE(teams.finishNext());
  // The first outcome is noted before the next press goes to Teams.
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Mute → Teams");
  ASSERT_EQ(teams.setMutedCalls.size(), 2U);
  EXPECT_EQ(teams.setMutedCalls[1], std::optional<bool>(true));

  teams.result = Result::alreadyInSync;
  ASSERT_TRUE(teams.finishNext());
  EXPECT_EQ(coordinator->lastEvent(),
            std::string(kTime) + "Mute — Teams already in sync (skipped: Unmute)");
  EXPECT_THAT(log.messages("coordinator"),
              ElementsAre("Unmute skipped: Mute came while Teams was busy", "Mute → Teams",
                          "Mute — Teams already in sync (skipped: Unmute)"));
  EXPECT_EQ(teams.waitingCount(), 0U);
}

TEST_F(SlowTeamsTest, APressAfterTheLastOutcomeGoesStraightToTeams) {
  make();
  pressMute();
  ASSERT_TRUE(teams.finishNext());
  pressUnmute();
  ASSERT_EQ(teams.setMutedCalls.size(), 2U);
  ASSERT_TRUE(teams.finishNext());
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Unmute → Teams");
  EXPECT_EQ(coordinator->teamsMuted(), std::optional<bool>(false));
}

TEST_F(SlowTeamsTest, ThePollSkipsItsTicksWhileTeamsIsBusy) {
  make();
  setInCall(true);
  queue.advance(1.0);
  ASSERT_EQ(teams.stateReads, 1);
  queue.advance(5.0);
  EXPECT_EQ(teams.stateReads, 1) << "polls queued up behind a slow Teams";
  EXPECT_EQ(teams.waitingCount(), 1U);

  teams.state = true;
  ASSERT_TRUE(teams.finishNext());
  EXPECT_EQ(coordinator->teamsMuted(), std::optional<bool>(true));
  queue.advance(1.0);
  EXPECT_EQ(teams.stateReads, 2);
}

TEST_F(SlowTeamsTest, APressDuringAPollIsMadeAfterItAndThePollDoesNotUndoIt) {
  make();
  setInCall(true);
  queue.advance(1.0);  // the poll is under way
  ASSERT_EQ(teams.stateReads, 1);
  pressMute();
  EXPECT_TRUE(teams.setMutedCalls.empty());
  const auto writes = audio.writes.size();

  // Read before the press: Teams live. Copying it would unmute the headset just muted.
  teams.state = false;
  ASSERT_TRUE(teams.finishNext());
  EXPECT_EQ(audio.writes.size(), writes);
  EXPECT_THAT(log.messages("coordinator"), ::testing::IsEmpty());
  ASSERT_EQ(teams.setMutedCalls.size(), 1U);

  ASSERT_TRUE(teams.finishNext());
  EXPECT_EQ(coordinator->lastEvent(), std::string(kTime) + "Mute → Teams");
  EXPECT_EQ(coordinator->teamsMuted(), std::optional<bool>(true));
}

TEST_F(SlowTeamsTest, AFailedPollUnderAWaitingPressStillPausesThePoll) {
  make();
  setInCall(true);
  queue.advance(1.0);
  pressMute();
  teams.state = std::nullopt;
  ASSERT_TRUE(teams.finishNext());  // the poll, failed at 1.3 s
  ASSERT_TRUE(teams.finishNext());  // the press
  queue.advance(4.5);               // the ticks up to 5 s after the failure ask nothing
  EXPECT_EQ(teams.stateReads, 1);
  queue.advance(1.5);
  EXPECT_EQ(teams.stateReads, 2);
}

TEST_F(SlowTeamsTest, AnOutcomeArrivingAfterTheCoordinatorIsGoneDoesNothing) {
  make();
  pressMute();
  setInCall(true);
  coordinator.reset();
  EXPECT_TRUE(teams.finishNext());
  EXPECT_EQ(teams.waitingCount(), 0U);
}

TEST_F(SlowTeamsTest, ATrustChangeIsAnnouncedForTheMenu) {
  auto& c = make();
  int announcements = 0;
  auto token = c.objectWillChange().sink([&] { ++announcements; });
  accessibility.setTrusted(false);
  EXPECT_EQ(announcements, 1);
}

}  // namespace
}  // namespace hushwick::testing
