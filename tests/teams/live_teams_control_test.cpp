#include "teams/live_teams_control.h"

#include <gtest/gtest.h>

#include "teams_fixture.h"

namespace hushwick {
namespace {

class LiveTeamsControlTest : public TeamsFixture {
 protected:
  Services services() {
    Services s;
    s.accessibility = &ax;
    s.runningApplications = &apps;
    s.logSink = &sink;
    return s;
  }
};

TEST_F(LiveTeamsControlTest, DrivesTeamsThroughTheServicesAndKeepsItsButton) {
  const NodeId button = runTeamsWithButton("Unmute (⌘+Shift+M)");
  LiveTeamsControl control(services());
  TeamsControl& teams = control;

  EXPECT_EQ(teams.currentMuteState(), true);
  ax.clearMessages();
  EXPECT_EQ(teams.setMuted(false), TeamsUI::Result::pressed);

  ASSERT_EQ(ax.performed.size(), 1U);
  EXPECT_EQ(ax.performed[0].node, button);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), 0U);
  EXPECT_EQ(ax.count(Op::copyElementsWithRoles), 0U)
      << "the button found by the first call is kept for the next";
  EXPECT_EQ(sink.messages("teams-ui").size(), 1U);
}

TEST_F(LiveTeamsControlTest, EachControlHasItsOwnCache) {
  runTeamsWithButton("Mute (⌘+Shift+M)");
  LiveTeamsControl first(services());
  ASSERT_EQ(first.currentMuteState(), false);
  ax.clearMessages();

  LiveTeamsControl second(services());
  EXPECT_EQ(second.currentMuteState(), false);
  EXPECT_EQ(ax.count(Op::copyElementsWithRoles), 1U) << "the second control searched afresh";
}

}  // namespace
}  // namespace hushwick
