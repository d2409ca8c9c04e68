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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context.cached.reset();
    context.cachedBare = false;
    ax.clearMessages();
    const std::vector<NodeId> buttons = runBrowser(c.pages);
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

}  // namespace
}  // namespace hushwick
