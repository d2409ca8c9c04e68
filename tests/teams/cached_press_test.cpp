// SPDX-License-Identifier: MIT
// The press and the poll of a cached button, and the time bound of a search: with a clock the
// core goes straight to the button it holds and bounds a search by time as well as by elements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/fake_main_queue.h"
#include "teams_fixture.h"

namespace hushwick {
namespace {

using TeamsUI::Result;

constexpr const char* kMutedLabel = "Unmute (Ctrl+Shift+M)";
constexpr const char* kLiveLabel = "Mute (Ctrl+Shift+M)";

class CachedPressTest : public TeamsFixture {
 protected:
  // Messages other than the trust check, which costs none on the platform.
  [[nodiscard]] std::size_t messagesToTeams() const {
    return ax.messageCount() - ax.count(Op::isProcessTrusted);
  }

  // A meeting whose button the first poll finds and caches.
  NodeId cachedMeeting(const std::string& label) {
    const NodeId button = runTeamsWithButton(label);
    EXPECT_TRUE(TeamsUI::currentMuteState(clocked).has_value());
    EXPECT_EQ(clocked.cached ? ax.idOf(*clocked.cached) : std::nullopt, button);
    ax.clearMessages();
    apps.listCount = 0;
    return button;
  }

  fakes::FakeMainQueue time;
  TeamsUI::Context clocked{ax, apps, sink, &time};
};

TEST_F(CachedPressTest, AFreshlyReadButtonIsPressedWithOneMessageAndNoLookup) {
  const NodeId button = cachedMeeting(kLiveLabel);
  time.advance(1.0);

  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::pressed);
  EXPECT_EQ(messagesToTeams(), 1U);
  EXPECT_EQ(ax.count(Op::performAction, "AXPress"), 1U);
  EXPECT_EQ(apps.listCount, 0U);
  ASSERT_EQ(ax.performed.size(), 1U);
  EXPECT_EQ(ax.performed[0].node, button);
  EXPECT_EQ(sink.lines.back().message, "Pressed Teams mic button 'Mute (Ctrl+Shift+M)' -> 0");
}

TEST_F(CachedPressTest, AFreshReadingInSyncSendsNothing) {
  cachedMeeting(kMutedLabel);
  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::alreadyInSync);
  EXPECT_EQ(messagesToTeams(), 0U);
}

TEST_F(CachedPressTest, AnOldReadingIsReadAgainBeforeThePressStillWithoutALookup) {
  const NodeId button = cachedMeeting(kLiveLabel);
  // Relabelled by the user in Teams since the poll, longer ago than a reading is trusted.
  ax.setText(button, "AXDescription", kMutedLabel);
  time.advance(TeamsUI::kReadingFreshness + 0.1);

  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::alreadyInSync);
  EXPECT_EQ(ax.count(Op::performAction), 0U);
  EXPECT_EQ(TeamsUI::setMuted(clocked, false), Result::pressed);
  // The press made the reading old: the next press reads the label again.
  ax.clearMessages();
  EXPECT_EQ(TeamsUI::setMuted(clocked, std::nullopt), Result::pressed);
  EXPECT_GT(ax.count(Op::copyAttributeValue, "AXRole"), 0U);
  EXPECT_EQ(apps.listCount, 0U);
  EXPECT_EQ(ax.count(Op::createApplication), 0U);
}

TEST_F(CachedPressTest, APollOfTheCachedButtonReadsOnlyTheButton) {
  const NodeId button = cachedMeeting(kLiveLabel);
  ax.setText(button, "AXDescription", kMutedLabel);

  EXPECT_EQ(TeamsUI::currentMuteState(clocked), std::optional<bool>(true));
  EXPECT_EQ(apps.listCount, 0U);
  EXPECT_EQ(ax.count(Op::createApplication), 0U);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), 0U);
}

TEST_F(CachedPressTest, AFailedPressFallsBackToTheFullWayOnlyWhenItGotAnAnswer) {
  struct Case {
    const char* name;
    AXError code;
    Result result;
    std::size_t presses;  // presses sent
    bool lookedUp;
  } cases[] = {
      // The button went with its page: Teams and its button are looked for again.
      {"element gone", kAXErrorInvalidUIElement, Result::noMicButton, 1, true},
      {"refused", kAXErrorFailure, Result::noMicButton, 2, true},
      // No answer in time: the application may still act on it, so it is not pressed twice.
      {"no answer", kAXErrorCannotComplete, Result::noMicButton, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ax = fakes::FakeAccessibility{};
    clocked.cached.reset();
    const NodeId button = cachedMeeting(kLiveLabel);
    ax.setActionResult(button, "AXPress", c.code);
    if (c.code == kAXErrorInvalidUIElement) ax.invalidate(button);

    EXPECT_EQ(TeamsUI::setMuted(clocked, true), c.result);
    EXPECT_EQ(ax.count(Op::performAction), c.presses);
    EXPECT_EQ(apps.listCount > 0, c.lookedUp);
  }
}

// A stopped Teams: no answer says nothing of the button, which is kept for when Teams answers
// again; neither a search nor the application listing could get further meanwhile.
TEST_F(CachedPressTest, ASilentTeamsKeepsTheButtonAndIsNeitherSearchedNorPressed) {
  const NodeId button = cachedMeeting(kLiveLabel);
  time.advance(TeamsUI::kReadingFreshness + 0.1);
  ax.setReadCode(button, "AXRole", kAXErrorCannotComplete);

  EXPECT_EQ(TeamsUI::currentMuteState(clocked), std::nullopt);
  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::noMicButton);
  EXPECT_EQ(ax.count(Op::performAction), 0U);
  EXPECT_EQ(apps.listCount, 0U);
  EXPECT_EQ(clocked.cached ? ax.idOf(*clocked.cached) : std::nullopt, button);

  ax.setReadCode(button, "AXRole", kAXErrorSuccess);
  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::pressed);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), 0U);
}

TEST_F(CachedPressTest, AGoneButtonIsReplacedByTheOneASearchFinds) {
  const NodeId first = cachedMeeting(kLiveLabel);
  ax.invalidate(first);
  // The meeting moved to a new window of the same Teams.
  const NodeId root = *ax.idOf(ax.createApplication(kTeamsPid));
  const NodeId second = addButton(addElement(root, "AXWindow", "Meeting"), kLiveLabel);

  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::pressed);
  ASSERT_EQ(ax.performed.size(), 1U);
  EXPECT_EQ(ax.performed[0].node, second);
  EXPECT_EQ(clocked.cached ? ax.idOf(*clocked.cached) : std::nullopt, second);
}

// A search that takes too long gives up as one that spent its budget does; the next starts
// afresh. Each message costs a millisecond of virtual time, as from a slow application.
class SearchTimeBoundTest : public TeamsFixture {
 protected:
  // Teams whose button comes after `before` other elements in breadth-first order.
  NodeId meetingBehind(std::size_t before) {
    const NodeId window = addElement(runTeams(), "AXWindow", "Meeting");
    const NodeId list = addElement(window, "AXGroup");
    for (std::size_t i = 0; i < before; ++i) addElement(list, "AXGroup");
    return addButton(addElement(window, "AXGroup"), kLiveLabel);
  }

  // Every message takes a millisecond, and the tree offers no search by role: the walk's own
  // bound is what these cases measure.
  void slowMessages() {
    ax.onMessage = [this] { time.advance(0.001); };
    ax.roleSearch = fakes::FakeAccessibility::RoleSearch::notImplemented;
  }

  fakes::FakeMainQueue time;
  TeamsUI::Context clocked{ax, apps, sink, &time};
};

TEST_F(SearchTimeBoundTest, AButtonFoundInTimeIsFoundAndOneBeyondIsNot) {
  struct Case {
    const char* name;
    std::size_t before;
    bool found;
  } cases[] = {
      {"a few hundred elements", 300, true},
      // Two messages an element: past the bound long before the budget is spent.
      {"ten thousand elements", 10000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ax = fakes::FakeAccessibility{};
    slowMessages();
    clocked.cached.reset();
    meetingBehind(c.before);
    const Timestamp start = time.now();
    EXPECT_EQ(TeamsUI::currentMuteState(clocked).has_value(), c.found);
    // Ends within the bound, give or take the message under way.
    EXPECT_LE(secondsBetween(start, time.now()), TeamsUI::kSearchTimeLimit + 0.01);
    EXPECT_FALSE(clocked.searchDeadline.has_value());
  }
}

// Once the bound has passed, an application still working through what the search asked answers
// nothing more in time: a press or a poll then ends with the message under way, asking nothing
// further, so within the bound and one message timeout.
TEST_F(SearchTimeBoundTest, PastTheBoundNothingMoreWaitsOnTheApplication) {
  struct Case {
    const char* name;
    bool press;
  } cases[] = {{"a press", true}, {"a poll", false}};
  struct VirtualPause final : Pause {
    explicit VirtualPause(fakes::FakeMainQueue& queue) : queue_(queue) {}
    void pause(double seconds) override { queue_.advance(seconds); }
    fakes::FakeMainQueue& queue_;
  } pause(time);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ax = fakes::FakeAccessibility{};
    clocked.cached.reset();
    clocked.waitedFor.reset();
    clocked.pause = &pause;
    meetingBehind(10000);
    const MonotonicTime start = time.monotonicNow();
    // The search's own bound, once it has one: from then on, every message waits its timeout.
    std::optional<MonotonicTime> bound;
    ax.onMessage = [&] {
      if (clocked.searchDeadline) bound = clocked.searchDeadline;
      const bool late = bound && time.monotonicNow() >= *bound;
      time.advance(late ? TeamsUI::kMessagingTimeout : 0.001);
    };
    ax.roleSearch = fakes::FakeAccessibility::RoleSearch::notImplemented;

    if (c.press) {
      EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::noMicButton);
    } else {
      EXPECT_EQ(TeamsUI::currentMuteState(clocked), std::nullopt);
    }

    EXPECT_LE(secondsBetween(start, time.monotonicNow()),
              TeamsUI::kSearchTimeLimit + TeamsUI::kMessagingTimeout + 0.01);
  }
  clocked.pause = nullptr;
}

TEST_F(SearchTimeBoundTest, TheNextSearchStartsAfreshAndWithoutAClockOnlyTheBudgetBounds) {
  meetingBehind(10000);
  slowMessages();
  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::noMicButton);
  ax.clearMessages();
  EXPECT_EQ(TeamsUI::setMuted(clocked, true), Result::noMicButton);
  EXPECT_GT(ax.count(Op::copyAttributeValue, "AXChildren"), 1000U);

  // The same tree, searched without a clock: the walk goes on to the button.
  EXPECT_EQ(TeamsUI::setMuted(context, true), Result::pressed);
}

}  // namespace
}  // namespace hushwick
