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

constexpr const char* kMutedLabel = "Unmute (⌘+Shift+M)";
constexpr const char* kLiveLabel = "Mute (⌘+Shift+M)";

class MuteActionsTest : public TeamsFixture {
 protected:
  [[nodiscard]] std::vector<NodeId> pressedNodes() const {
    std::vector<NodeId> nodes;
    for (const auto& action : ax.performed) {
      EXPECT_EQ(action.name, "AXPress");
      nodes.push_back(action.node);
    }
    return nodes;
  }

  // Searches of the tree: children read by a walk, or a search by role.
  [[nodiscard]] std::size_t searches() const {
    return ax.count(Op::copyAttributeValue, "AXChildren") + ax.count(Op::copyElementsWithRoles);
  }
};

TEST_F(MuteActionsTest, AnUntrustedProcessSendsNothing) {
  runTeamsWithButton(kMutedLabel);
  ax.trusted = false;

  EXPECT_EQ(TeamsUI::setMuted(context, false), Result::notTrusted);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);

  EXPECT_EQ(ax.messageCount(), ax.count(Op::isProcessTrusted));
  EXPECT_EQ(apps.listCount, 0U);
  EXPECT_THAT(sink.lines, IsEmpty());
}

TEST_F(MuteActionsTest, WithoutTeamsNothingIsPressed) {
  apps.applications = {{"com.microsoft.Teams", 1}, {"com.apple.Safari", 2}};

  EXPECT_EQ(TeamsUI::setMuted(context, std::nullopt), Result::teamsNotRunning);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
  EXPECT_EQ(ax.count(Op::createApplication), 0U);
  EXPECT_EQ(ax.count(Op::copyAttributeValue), 0U);
}

TEST_F(MuteActionsTest, TeamsWithoutAMicButton) {
  const NodeId root = runTeams();
  addButton(addElement(root, "AXWindow", "Chat"), "Mute everyone");  // fails every rule

  EXPECT_EQ(TeamsUI::setMuted(context, std::nullopt), Result::noMicButton);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
  EXPECT_EQ(ax.count(Op::performAction), 0U);
  EXPECT_FALSE(context.cached.has_value());
}

TEST_F(MuteActionsTest, PressesOnlyWhenTeamsMustChange) {
  struct Case {
    const char* name;
    const char* label;
    std::optional<bool> target;
    Result result;
  } cases[] = {
      {"mute while muted", kMutedLabel, true, Result::alreadyInSync},
      {"unmute while muted", kMutedLabel, false, Result::pressed},
      {"toggle while muted", kMutedLabel, std::nullopt, Result::pressed},
      {"mute while live", kLiveLabel, true, Result::pressed},
      {"unmute while live", kLiveLabel, false, Result::alreadyInSync},
      {"toggle while live", kLiveLabel, std::nullopt, Result::pressed},
      {"state told in any letter case", "UNMUTE", true, Result::alreadyInSync},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context.cached.reset();
    ax.clearMessages();
    sink.clear();
    const NodeId button = runTeamsWithButton(c.label);

    EXPECT_EQ(TeamsUI::setMuted(context, c.target), c.result);

    if (c.result == Result::pressed) {
      EXPECT_THAT(pressedNodes(), ElementsAre(button));
      ASSERT_EQ(sink.lines.size(), 1U);
      EXPECT_EQ(sink.lines[0].level, LogLevel::info);
      EXPECT_EQ(sink.lines[0].subsystem, kBundleIdentifier);
      EXPECT_EQ(sink.lines[0].category, "teams-ui");
      EXPECT_EQ(sink.lines[0].message,
                std::string("Pressed Teams mic button '") + c.label + "' -> 0");
    } else {
      EXPECT_EQ(ax.count(Op::performAction), 0U);
      EXPECT_THAT(sink.lines, IsEmpty());
    }
    EXPECT_EQ(cachedNode(), button);
  }
}

TEST_F(MuteActionsTest, AFailedPressIsLoggedAndKeepsTheCachedButton) {
  const NodeId button = runTeamsWithButton(kLiveLabel);
  ax.setActionResult(button, "AXPress", kAXErrorCannotComplete);

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::noMicButton);

  EXPECT_THAT(pressedNodes(), ElementsAre(button));
  EXPECT_THAT(sink.messages("teams-ui"),
              ElementsAre("Pressed Teams mic button 'Mute (⌘+Shift+M)' -> -25204"));
  EXPECT_EQ(cachedNode(), button);

  ax.clearMessages();
  ax.setActionResult(button, "AXPress", kAXErrorSuccess);
  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
  EXPECT_EQ(searches(), 0U) << "the kept button is pressed without a search";
}

TEST_F(MuteActionsTest, TellsTheStateFromTheButtonLabel) {
  const NodeId button = runTeamsWithButton(kMutedLabel);
  EXPECT_EQ(TeamsUI::currentMuteState(context), true);

  ax.setText(button, "AXDescription", kLiveLabel);
  EXPECT_EQ(TeamsUI::currentMuteState(context), false);

  EXPECT_EQ(ax.count(Op::performAction), 0U);
  EXPECT_THAT(sink.lines, IsEmpty());
}

TEST_F(MuteActionsTest, AFoundButtonIsFoundAgainWithoutASearch) {
  const NodeId button = runTeamsWithButton(kMutedLabel);
  ASSERT_EQ(TeamsUI::currentMuteState(context), true);
  ASSERT_GT(searches(), 0U);
  EXPECT_EQ(cachedNode(), button);

  ax.clearMessages();
  EXPECT_EQ(TeamsUI::currentMuteState(context), true);
  EXPECT_EQ(TeamsUI::setMuted(context, false), Result::pressed);

  EXPECT_EQ(searches(), 0U);
  // Per call: one role read and five label reads of the cached button, nothing more.
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXRole"), 2U);
  EXPECT_EQ(ax.count(Op::copyAttributeValue), 12U);
  EXPECT_THAT(pressedNodes(), ElementsAre(button));
}

TEST_F(MuteActionsTest, ACachedButtonThatNoLongerQualifiesIsReplacedInTheSameCall) {
  const NodeId root = runTeams();
  const NodeId first = addButton(addElement(root, "AXWindow", "Meeting"), kMutedLabel);
  ASSERT_EQ(TeamsUI::currentMuteState(context), true);
  ASSERT_EQ(cachedNode(), first);

  // The meeting's toolbar was rebuilt: the old element now names something else, and a new
  // button sits elsewhere in the tree.
  ax.setText(first, "AXDescription", "Leave");
  const NodeId second = addButton(addElement(root, "AXWindow", "Meeting"), kLiveLabel);
  ax.clearMessages();

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);

  EXPECT_GT(searches(), 0U);
  EXPECT_THAT(pressedNodes(), ElementsAre(second));
  EXPECT_EQ(cachedNode(), second);
}

TEST_F(MuteActionsTest, ACachedButtonFromAGoneProcessIsDropped) {
  const NodeId first = runTeamsWithButton(kMutedLabel);
  ASSERT_EQ(TeamsUI::setMuted(context, false), Result::pressed);
  ASSERT_EQ(cachedNode(), first);

  // Teams quit and came back as a new process without a meeting.
  ax.invalidate(first);
  ax.clearMessages();
  constexpr std::int32_t kNewPid = 5151;
  const NodeId root = ax.addElement();
  ax.setApplication(kNewPid, root);
  apps.applications = {{"com.microsoft.teams", kNewPid}};

  EXPECT_EQ(TeamsUI::setMuted(context, std::nullopt), Result::noMicButton);
  EXPECT_EQ(searches(), 1U) << "the new tree was searched";
  EXPECT_FALSE(context.cached.has_value());
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
  EXPECT_EQ(ax.count(Op::performAction), 0U);
}

TEST_F(MuteActionsTest, TheFirstTeamsListedIsTheOneDriven) {
  // Two Teams processes, each with its own meeting; the workspace lists the classic one first.
  const NodeId classicRoot = ax.addElement();
  const NodeId classicButton = addButton(classicRoot, kMutedLabel);
  ax.setApplication(1, classicRoot);
  const NodeId newRoot = ax.addElement();
  addButton(newRoot, kLiveLabel);
  ax.setApplication(2, newRoot);
  apps.applications = {{"com.microsoft.teams", 1}, {"com.microsoft.teams2", 2}};

  EXPECT_EQ(TeamsUI::currentMuteState(context), true);
  EXPECT_EQ(cachedNode(), classicButton);
  EXPECT_EQ(TeamsUI::setMuted(context, std::nullopt), Result::pressed);
  EXPECT_THAT(pressedNodes(), ElementsAre(classicButton));
}

TEST_F(MuteActionsTest, OnlyAButtonWithinTheBudgetIsFound) {
  // The root, then `fillers` elements of another role, then the button, all in one level.
  struct Case {
    const char* name;
    std::size_t fillers;
    std::optional<bool> state;
  } cases[] = {
      {"button is the last element visited", TeamsUI::kNodeBudget - 2, true},
      {"button is the first element past the budget", TeamsUI::kNodeBudget - 1, std::nullopt},
  };
  // The walk's budget, where the application offers no search by role (see
  // CandidateSearchTest for the search).
  ax.roleSearch = fakes::FakeAccessibility::RoleSearch::notImplemented;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context.cached.reset();
    const NodeId root = runTeams();
    for (std::size_t i = 0; i < c.fillers; ++i) addElement(root, "AXStaticText");
    addButton(root, kMutedLabel);
    ax.clearMessages();

    EXPECT_EQ(TeamsUI::currentMuteState(context), c.state);
    EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXRole"), TeamsUI::kNodeBudget)
        << "one role read per visited element, root included";
  }
}

}  // namespace
}  // namespace hushwick
