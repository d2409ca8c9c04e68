// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "teams/meeting_choice.h"
#include "teams_fixture.h"

namespace hushwick {
namespace {

using TeamsUI::ButtonStrength;
using TeamsUI::Result;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a Teams window's page holds as its only microphone button.
struct PageButton {
  const char* label;
  const char* domIdentifier;  // empty: none
};

constexpr PageButton kMeeting = {"Mute (Ctrl+Shift+M)", "microphone-button"};
constexpr PageButton kMeetingWithoutIdentifier = {"Mute (Ctrl+Shift+M)", ""};
constexpr PageButton kNamedMicrophone = {"Mute microphone", ""};
// A chat window's own button, accepted by the recognition on its bare word.
constexpr PageButton kBareChat = {"Unmute", ""};

class MeetingChoiceTest : public TeamsFixture {
 protected:
  // A browser whose windows each show one Teams page, in this order, each page holding `button`
  // at the same depth. The buttons' nodes, in window order.
  std::vector<NodeId> runBrowser(const std::vector<PageButton>& pages) {
    const NodeId application = ax.addElement();
    ax.setText(application, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, application);
    RunningApplication browser{std::nullopt, kTeamsPid, "Chromium", "Chromium"};
    std::vector<NodeId> buttons;
    int number = 0;
    for (const auto& page : pages) {
      const std::string title = "Page " + std::to_string(++number) + " | Microsoft Teams";
      const NodeId window = addElement(application, "AXWindow");
      ax.setText(window, "AXTitle", title + " - Chromium");
      browser.windowTitles.push_back(title + " - Chromium");
      const NodeId document = addElement(addElement(window, "AXGroup"), "AXWebArea");
      ax.setText(document, "AXTitle", title);
      const NodeId button = addButton(addElement(document, "AXToolbar"), page.label);
      if (*page.domIdentifier != '\0') ax.setText(button, "AXDOMIdentifier", page.domIdentifier);
      buttons.push_back(button);
    }
    apps.applications = {browser};
    return buttons;
  }

  // Teams' own application with a window per page, in this order; the chat's button, if any,
  // sits shallower than the meeting's, as a chat's composer does. The buttons, in window order.
  std::vector<NodeId> runApplication(const std::vector<PageButton>& pages) {
    const NodeId application = ax.addElement();
    ax.setText(application, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, application);
    RunningApplication teams{std::nullopt, kTeamsPid, "teams-for-linux", "Chromium"};
    std::vector<NodeId> buttons;
    for (const auto& page : pages) {
      const bool bare =
          TeamsUI::strengthOf(page.label, page.domIdentifier) == ButtonStrength::bareLabel;
      const NodeId window = addElement(application, "AXWindow");
      ax.setText(window, "AXTitle",
                 bare ? "Chat | Microsoft Teams" : "Weekly sync | Microsoft Teams");
      NodeId parent = addElement(addElement(window, "AXGroup"), "AXWebArea");
      if (!bare) parent = addElement(addElement(parent, "AXGroup"), "AXToolbar");
      const NodeId button = addButton(parent, page.label);
      if (*page.domIdentifier != '\0') ax.setText(button, "AXDOMIdentifier", page.domIdentifier);
      buttons.push_back(button);
    }
    apps.applications = {teams};
    return buttons;
  }

  [[nodiscard]] std::vector<NodeId> pressedNodes() const {
    std::vector<NodeId> nodes;
    for (const auto& action : ax.performed) nodes.push_back(action.node);
    return nodes;
  }
};

TEST(ButtonStrengthTest, TheIdentifierThenAHintOrTheMicrophoneThenTheBareWord) {
  struct Case {
    const char* name;
    const char* label;
    const char* domIdentifier;
    ButtonStrength strength;
  } cases[] = {
      {"the identifier, with a hint", "Mute (Ctrl+Shift+M)", "microphone-button",
       ButtonStrength::identifier},
      {"the identifier, with a bare word", "Unmute", "microphone-button",
       ButtonStrength::identifier},
      {"the identifier alone lets other words pass", "Mute all", "microphone-button",
       ButtonStrength::identifier},
      {"a keyboard hint", "Unmute (⌘+Shift+M)", "", ButtonStrength::keyHint},
      {"the microphone named", "Mute microphone", "mic", ButtonStrength::keyHint},
      {"the bare word", "Mute", "", ButtonStrength::bareLabel},
      {"the bare word in any case", "UNMUTE", "unmute-button", ButtonStrength::bareLabel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TeamsUI::strengthOf(c.label, c.domIdentifier), c.strength);
  }
}

TEST_F(MeetingChoiceTest, AcrossWindowsTheMeetingsButtonWinsInEitherOrder) {
  struct Case {
    const char* name;
    std::vector<PageButton> pages;
    std::size_t chosen;  // index into pages
  } cases[] = {
      {"chat window first, meeting by identifier", {kBareChat, kMeeting}, 1},
      {"meeting by identifier first, chat window", {kMeeting, kBareChat}, 0},
      {"chat window first, meeting by its hint", {kBareChat, kMeetingWithoutIdentifier}, 1},
      {"chat window first, microphone named", {kBareChat, kNamedMicrophone}, 1},
      {"a hint first, the identifier later", {kMeetingWithoutIdentifier, kMeeting}, 1},
      {"two of equal strength: the first window's",
       {kNamedMicrophone, kMeetingWithoutIdentifier},
       0},
      {"two bare words: the first window's", {kBareChat, {"Mute", ""}}, 0},
      {"three windows, the meeting last", {kBareChat, kNamedMicrophone, kMeeting}, 2},
  };
  // In a browser each window's page is searched on its own; Teams' own application shows its
  // windows in one tree, where the chat's button sits shallower than the meeting's and would win
  // a search of the whole tree.
  for (const bool ownApplication : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ownApplication ? ", Teams' own application" : ""));
      context.cached.reset();
      context.cachedBare = false;
      ax.clearMessages();
      const std::vector<NodeId> buttons =
          ownApplication ? runApplication(c.pages) : runBrowser(c.pages);
      const NodeId meeting = buttons[c.chosen];
      const bool meetingMuted = std::string(c.pages[c.chosen].label).starts_with("Unmute");

      // The poll, the check and a press all name the same button.
      EXPECT_EQ(TeamsUI::currentMuteState(context), meetingMuted);
      const auto inspection = TeamsUI::inspect(context);
      ASSERT_TRUE(inspection.button.has_value());
      EXPECT_EQ(ax.idOf(inspection.button->element), meeting);
      EXPECT_EQ(TeamsUI::setMuted(context, std::nullopt), Result::pressed);
      EXPECT_THAT(pressedNodes(), ElementsAre(meeting));
    }
  }
}

TEST_F(MeetingChoiceTest, TheMeetingsButtonSettlesTheSearchWithoutTheWindowsAfterIt) {
  runBrowser({kMeeting, kBareChat});
  ax.clearMessages();

  ASSERT_EQ(TeamsUI::setMuted(context, true), Result::pressed);

  EXPECT_EQ(ax.roleSearchRoots.size(), 1U) << "the chat page was searched too";
}

TEST_F(MeetingChoiceTest, ABareLabelIsPressedAsTheOnlyCandidateAndTheLogSaysSo) {
  const std::vector<NodeId> buttons = runBrowser({kBareChat});

  EXPECT_EQ(TeamsUI::setMuted(context, false), Result::pressed);

  EXPECT_THAT(pressedNodes(), ElementsAre(buttons[0]));
  EXPECT_THAT(sink.messages("teams-ui"),
              ElementsAre("No meeting found: only the bare label 'Unmute' in 'Page 1 | Microsoft "
                          "Teams' names a microphone button",
                          "Pressed Teams mic button 'Unmute' -> 0"));
  sink.clear();
  // A meeting's button is never logged so.
  context.cached.reset();
  runBrowser({kMeeting});
  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
  EXPECT_THAT(sink.messages("teams-ui"), ElementsAre(HasSubstr("Pressed Teams mic button")));
}

TEST_F(MeetingChoiceTest, AMeetingOpenedBesideACachedBareLabelIsFoundAtTheNextLook) {
  const std::vector<NodeId> chat = runBrowser({kBareChat});
  ASSERT_EQ(TeamsUI::currentMuteState(context), true);
  ASSERT_EQ(cachedNode(), chat[0]);

  // The meeting's window opens after the chat's.
  const std::vector<NodeId> both = runBrowser({kBareChat, kMeeting});

  EXPECT_EQ(TeamsUI::currentMuteState(context), false);
  EXPECT_EQ(cachedNode(), both[1]);
  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
  EXPECT_THAT(pressedNodes(), ElementsAre(both[1]));
}

// A browser window with another page in front and Teams' meeting in a tab behind it, as
// Chromium and Firefox build their trees: the tab strip lists every tab; Firefox keeps the
// background tab's document too, Chromium only the front one's.
class BackgroundTabTest : public MeetingChoiceTest {
 protected:
  NodeId runBrowserWithTeamsBehind(const std::string& toolkit, bool keepsBackgroundDocument) {
    const NodeId application = ax.addElement();
    ax.setText(application, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, application);
    apps.applications = {
        {std::nullopt, kTeamsPid, toolkit == "Gecko" ? "Firefox" : "Chromium", toolkit, {"News"}}};
    const NodeId window = addElement(application, "AXWindow");
    ax.setText(window, "AXTitle", "News");
    const NodeId strip = addElement(addElement(window, "AXToolbar"), "AXTabGroup");
    ax.setText(addElement(strip, "AXRadioButton"), "AXTitle", "News");
    ax.setText(addElement(strip, "AXRadioButton"), "AXTitle", "Weekly sync | Microsoft Teams");
    const NodeId pages = addElement(window, "AXGroup");
    const NodeId news = addElement(pages, "AXWebArea");
    ax.setText(news, "AXTitle", "News");
    addButton(news, "Mute microphone");  // a video's player, never pressed
    if (!keepsBackgroundDocument) return 0;
    const NodeId meeting = addElement(pages, "AXWebArea");
    ax.setText(meeting, "AXTitle", "Weekly sync | Microsoft Teams");
    const NodeId button = addButton(addElement(meeting, "AXToolbar"), kMeeting.label);
    ax.setText(button, "AXDOMIdentifier", kMeeting.domIdentifier);
    return button;
  }
};

TEST_F(BackgroundTabTest, FirefoxIsPressedInTheBackgroundTabChromiumSaysWhereTeamsIs) {
  struct Case {
    const char* name;
    const char* toolkit;
    bool pressed;
  } cases[] = {
      {"Firefox keeps the meeting's document", "Gecko", true},
      {"Chromium shows only the page in front", "Chromium", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context.cached.reset();
    ax.performed.clear();
    const NodeId button = runBrowserWithTeamsBehind(c.toolkit, c.pressed);

    const Result result = TeamsUI::setMuted(context, true);
    const auto inspection = TeamsUI::inspect(context);

    if (c.pressed) {
      EXPECT_EQ(result, Result::pressed);
      EXPECT_THAT(pressedNodes(), ElementsAre(button));
      ASSERT_TRUE(inspection.button.has_value());
      EXPECT_EQ(ax.idOf(inspection.button->element), button);
    } else {
      EXPECT_EQ(result, Result::teamsNotRunning);
      EXPECT_TRUE(ax.performed.empty());
      EXPECT_FALSE(inspection.teams.has_value());
    }
    EXPECT_EQ(context.teamsInBackgroundTab, !c.pressed);
    EXPECT_EQ(inspection.backgroundTab, !c.pressed);
  }
}

TEST_F(BackgroundTabTest, WithoutATeamsTabNothingIsSaidOfOne) {
  runBrowserWithTeamsBehind("Chromium", false);
  apps.applications[0].toolkit = "GTK";  // not a browser: its tabs are never read

  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::teamsNotRunning);
  EXPECT_FALSE(context.teamsInBackgroundTab);

  context.teamsInBackgroundTab = true;
  apps.applications = {};
  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::teamsNotRunning);
  EXPECT_FALSE(context.teamsInBackgroundTab) << "a finding from before is not kept";
}

}  // namespace
}  // namespace hushwick
