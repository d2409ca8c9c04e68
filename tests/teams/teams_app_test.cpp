// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "teams_fixture.h"

namespace hushwick {
namespace {

class TeamsAppTest : public TeamsFixture {};

TEST_F(TeamsAppTest, ChoosesTheFirstListedTeamsByExactBundleIdentifier) {
  struct Case {
    const char* name;
    std::vector<RunningApplication> running;
    std::optional<std::int32_t> chosen;
  } cases[] = {
      {"nothing running", {}, std::nullopt},
      {"classic Teams first", {{"com.microsoft.teams", 11}, {"com.microsoft.teams2", 22}}, 11},
      {"new Teams first", {{"com.microsoft.teams2", 22}, {"com.microsoft.teams", 11}}, 22},
      {"two new Teams processes", {{"com.microsoft.teams2", 31}, {"com.microsoft.teams2", 32}}, 31},
      {"after other applications",
       {{"com.apple.finder", 1}, {std::nullopt, 2}, {"com.microsoft.teams", 3}},
       3},
      {"letter case differs", {{"com.microsoft.Teams", 5}, {"COM.MICROSOFT.TEAMS2", 6}}, {}},
      {"longer identifiers",
       {{"com.microsoft.teams2.beta", 7}, {"com.microsoft.teams.helper", 8}},
       {}},
      {"shorter identifier", {{"com.microsoft.team", 9}}, {}},
      {"no or empty identifier", {{std::nullopt, 10}, {"", 12}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apps.applications = c.running;
    ax.clearMessages();

    const auto app = TeamsUI::teamsApp(context);

    EXPECT_EQ(app.has_value(), c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ(ax.createdApplications, std::vector<std::int32_t>{*c.chosen});
    } else {
      EXPECT_EQ(ax.messageCount(), 0U);
    }
  }
}

TEST_F(TeamsAppTest, PreparesTheApplicationElementOnEveryCall) {
  const NodeId root = runTeams();
  for (int call = 0; call < 2; ++call) {
    ax.clearMessages();
    const auto app = TeamsUI::teamsApp(context);

    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(ax.idOf(*app), root);
    EXPECT_EQ(apps.listCount, static_cast<std::size_t>(call + 1));
    EXPECT_EQ(ax.createdApplications, std::vector<std::int32_t>{kTeamsPid});
    ASSERT_EQ(ax.timeouts.size(), 1U);
    EXPECT_EQ(ax.timeouts[0].node, root);
    EXPECT_EQ(ax.timeouts[0].seconds, 1.0F);
    ASSERT_EQ(ax.booleansSet.size(), 2U);
    EXPECT_EQ(ax.booleansSet[0].node, root);
    EXPECT_EQ(ax.booleansSet[0].attribute, "AXManualAccessibility");
    EXPECT_EQ(ax.booleansSet[1].node, root);
    EXPECT_EQ(ax.booleansSet[1].attribute, "AXEnhancedUserInterface");
    EXPECT_EQ(ax.messageCount(), 4U) << "nothing is read while preparing";
  }
}

TEST_F(TeamsAppTest, FailuresWhilePreparingAreIgnored) {
  const NodeId root = runTeams();
  ax.setWriteResult(root, "AXManualAccessibility", kAXErrorAttributeUnsupported);
  ax.setWriteResult(root, "AXEnhancedUserInterface", kAXErrorCannotComplete);

  const auto app = TeamsUI::teamsApp(context);

  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(ax.idOf(*app), root);
  EXPECT_EQ(ax.booleansSet.size(), 2U) << "a failing first set does not skip the second";
}

TEST_F(TeamsAppTest, AProcessWithoutAnAccessibilityTreeStillGivesItsElement) {
  // The platform hands out an element for any process; only the calls on it fail.
  apps.applications = {{"com.microsoft.teams", 77}};

  const auto app = TeamsUI::teamsApp(context);

  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(ax.createdApplications, std::vector<std::int32_t>{77});
  EXPECT_EQ(ax.count(Op::setBooleanAttributeTrue), 2U);
}

}  // namespace
}  // namespace hushwick
