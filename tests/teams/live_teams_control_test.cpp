// SPDX-License-Identifier: MIT
#include "teams/live_teams_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "fakes/fake_main_queue.h"
#include "fakes/fake_worker_thread.h"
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
    s.clock = &queue;
    s.mainQueue = &queue;
    return s;
  }

  // Runs the worker's items, then hands their results over on the main queue.
  void finish() {
    worker.runAll();
    queue.drain();
  }

  fakes::FakeMainQueue queue;
  fakes::FakeWorkerThread worker;
};

TEST_F(LiveTeamsControlTest, DrivesTeamsOnTheWorkerAndKeepsItsButton) {
  const NodeId button = runTeamsWithButton("Unmute (⌘+Shift+M)");
  LiveTeamsControl control(services(), worker);
  TeamsControl& teams = control;

  std::vector<std::optional<bool>> states;
  teams.currentMuteState([&](std::optional<bool> state) { states.push_back(state); });
  // Nothing is asked of Teams on the calling thread, and nothing completes inside the call.
  EXPECT_EQ(ax.messageCount(), 0U);
  EXPECT_TRUE(states.empty());
  worker.runAll();
  EXPECT_TRUE(states.empty()) << "completions are handed to the main thread";
  queue.drain();
  EXPECT_EQ(states, std::vector<std::optional<bool>>{true});

  ax.clearMessages();
  std::vector<TeamsUI::Result> results;
  teams.setMuted(false, [&](TeamsUI::Result r) { results.push_back(r); });
  finish();
  EXPECT_EQ(results, std::vector<TeamsUI::Result>{TeamsUI::Result::pressed});
  ASSERT_EQ(ax.performed.size(), 1U);
  EXPECT_EQ(ax.performed[0].node, button);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), 0U);
  EXPECT_EQ(ax.count(Op::copyElementsWithRoles), 0U)
      << "the button found by the first call is kept for the next";
  EXPECT_EQ(sink.messages("teams-ui").size(), 1U);
}

TEST_F(LiveTeamsControlTest, OperationsCompleteInTheOrderTheyWereAskedFor) {
  runTeamsWithButton("Mute (⌘+Shift+M)");
  LiveTeamsControl control(services(), worker);
  std::vector<int> order;
  control.currentMuteState([&](std::optional<bool>) { order.push_back(1); });
  control.setMuted(true, [&](TeamsUI::Result) { order.push_back(2); });
  control.currentMuteState([&](std::optional<bool>) { order.push_back(3); });
  finish();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(LiveTeamsControlTest, ItemsStillQueuedWhenTheControlGoesRunHarmlessly) {
  runTeamsWithButton("Mute (⌘+Shift+M)");
  bool completed = false;
  {
    LiveTeamsControl control(services(), worker);
    control.currentMuteState([&](std::optional<bool>) { completed = true; });
  }
  // The item keeps what it uses; its completion still reaches the main thread.
  finish();
  EXPECT_TRUE(completed);
}

TEST_F(LiveTeamsControlTest, EachControlHasItsOwnCache) {
  runTeamsWithButton("Mute (⌘+Shift+M)");
  LiveTeamsControl first(services(), worker);
  first.currentMuteState([](std::optional<bool>) {});
  finish();
  ax.clearMessages();

  LiveTeamsControl second(services(), worker);
  std::optional<bool> state;
  second.currentMuteState([&](std::optional<bool> s) { state = s; });
  finish();
  EXPECT_EQ(state, false);
  EXPECT_EQ(ax.count(Op::copyElementsWithRoles), 1U) << "the second control searched afresh";
}

}  // namespace
}  // namespace hushwick
