// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fakes/fake_accessibility.h"
#include "fakes/fake_running_applications.h"
#include "fakes/recording_log_sink.h"
#include "teams/teams_ui.h"

// The cost of TeamsUI's own work per accessibility message, over the in-memory tree (the fake's
// bookkeeping included). A real Teams answers each message from another process, which costs far
// more; these numbers show what the program adds on top.
namespace hushwick {
namespace {

constexpr std::int32_t kTeamsPid = 4242;

// A Teams tree of exactly `elements` elements, four children per element, level by level; every
// element is a plain group with a description, so a walk for the button visits all of them.
struct TeamsTree {
  explicit TeamsTree(std::size_t elements) {
    for (std::size_t i = 0; i < elements; ++i) {
      const auto node = ax.addElement();
      ax.setText(node, "AXRole", i % 7 == 0 ? "AXButton" : "AXGroup");
      ax.setText(node, "AXDescription", "Chat with the team");
      if (i > 0) ax.addChild((i - 1) / 4, node);
    }
    ax.setApplication(kTeamsPid, 0);
    apps.applications = {{"com.microsoft.teams2", kTeamsPid}};
  }

  fakes::FakeAccessibility ax;
  fakes::FakeRunningApplications apps;
  fakes::RecordingLogSink sink;
  TeamsUI::Context context{ax, apps, sink};
};

void setPerElement(benchmark::State& state, std::size_t visitedPerIteration) {
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(visitedPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The walk alone, with a visitor that never stops it: one children read per element.
void BM_WalkOverBudgetSizedTree(benchmark::State& state) {
  TeamsTree tree(TeamsUI::kNodeBudget);
  const auto root = tree.ax.element(0);
  std::size_t visited = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    visited = 0;
    TeamsUI::walk(tree.context, root, [&](const AccessibilityElement&, std::int64_t) {
      ++visited;
      return false;
    });
    tree.ax.clearMessages();
  }
  if (visited != TeamsUI::kNodeBudget) state.SkipWithError("the walk did not visit every element");
  setPerElement(state, visited);
}
BENCHMARK(BM_WalkOverBudgetSizedTree)->Unit(benchmark::kMillisecond);

// A search for the button in a meeting-less tree: the walk plus the recognition of every
// element, as a poll pays it while no button is cached.
void BM_MicButtonSearchWithoutButton(benchmark::State& state) {
  TeamsTree tree(TeamsUI::kNodeBudget);
  const auto root = tree.ax.element(0);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    benchmark::DoNotOptimize(TeamsUI::micButton(tree.context, root));
    tree.ax.clearMessages();
  }
  setPerElement(state, TeamsUI::kNodeBudget);
}
BENCHMARK(BM_MicButtonSearchWithoutButton)->Unit(benchmark::kMillisecond);

// The common poll: Teams found, the cached button tested afresh, the state told from its label.
void BM_CachedCurrentMuteState(benchmark::State& state) {
  TeamsTree tree(TeamsUI::kNodeBudget);
  const auto button = tree.ax.addElement();
  tree.ax.setText(button, "AXRole", "AXButton");
  tree.ax.setText(button, "AXDescription", "Unmute (⌘+Shift+M)");
  tree.ax.addChild(0, button);
  if (TeamsUI::currentMuteState(tree.context) != true) {
    state.SkipWithError("the button was not found");
    return;
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    benchmark::DoNotOptimize(TeamsUI::currentMuteState(tree.context));
    tree.ax.clearMessages();
  }
  state.counters["per_call"] = benchmark::Counter(
      1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CachedCurrentMuteState);

}  // namespace
}  // namespace hushwick

BENCHMARK_MAIN();
