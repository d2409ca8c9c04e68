// SPDX-License-Identifier: MIT
// What talking to Teams costs through AT-SPI: the core's walk over Chromium showing the padded
// meeting page, side by side with a reference walker written with pyatspi (reference_walk.py)
// that reads the same role and children of every element; a poll's cached mute-state read; and
// a search for the button with nothing cached, by the search by role and by the walk alone, also
// side by side in each iteration; and what the browser spends listing the page's widest element,
// which any reader pays.
// Everything runs in a private desktop of its own.
//
//   atspi_walk_bench [--pad=N] [--list=N] [--buttons=1] [--reference-walks=N] [Google Benchmark
//   flags]

#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fakes/recording_log_sink.h"
#include "linux/atspi/atspi_accessibility.h"
#include "linux/system/glib_glue.h"
#include "private_session.h"
#include "spawned_program.h"
#include "teams/candidate_search.h"
#include "teams/teams_ui.h"

namespace hushwick::bench {
namespace {

using linux_platform::AtspiAccessibility;
using test_support::PrivateDesktopSession;
using test_support::processMicroseconds;

struct Setup {
  PrivateDesktopSession* session = nullptr;
  AtspiAccessibility* accessibility = nullptr;
  TeamsUI::Context* context = nullptr;
  LogSink* log = nullptr;
  double referenceMicroseconds = 0.0;  // median per visited element
  std::size_t referenceVisited = 0;
};
Setup setup;

// What the program does between polls: the main loop delivers the events that came in.
void runMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE) != 0) {
  }
}

bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  return true;
}

// The core's walk with the core's visitor, which here never stops: every element costs its role
// read (and a button its DOM identifier and labels), then its children read.
std::size_t coreWalk() {
  auto application = TeamsUI::teamsApp(*setup.context);
  if (!application) return 0;
  std::size_t visited = 0;
  TeamsUI::walk(*setup.context, *application, [&](const AccessibilityElement& element, auto) {
    ++visited;
    benchmark::DoNotOptimize(TeamsUI::asMicButton(*setup.context, element));
    return false;
  });
  return visited;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_CoreWalkThroughAdapter(benchmark::State& state) {
  std::size_t visited = 0;
  std::size_t visitedInAll = 0;
  std::vector<double> perElement;
  const pid_t browser = setup.session->chromiumPid();
  const double browserBefore = processMicroseconds(browser);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    const auto start = std::chrono::steady_clock::now();
    visited = coreWalk();
    visitedInAll += visited;
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    perElement.push_back(took.count() / static_cast<double>(std::max<std::size_t>(visited, 1)));
    state.PauseTiming();
    runMainLoop();
    state.ResumeTiming();
  }
  const double ours = median(perElement);
  // What answering cost the browser's accessibility service (its main process), per element.
  state.counters["browser_cpu_us_per_element"] =
      (processMicroseconds(browser) - browserBefore) /
      static_cast<double>(std::max<std::size_t>(visitedInAll, 1));
  state.counters["visited"] = static_cast<double>(visited);
  state.counters["us_per_element"] = ours;
  state.counters["reference_visited"] = static_cast<double>(setup.referenceVisited);
  state.counters["reference_us_per_element"] = setup.referenceMicroseconds;
  state.counters["reference_over_ours"] = ours > 0.0 ? setup.referenceMicroseconds / ours : 0.0;
}
BENCHMARK(BM_CoreWalkThroughAdapter)->Unit(benchmark::kMillisecond)->Iterations(30);

// A poll in a call: Teams found, the cached button read afresh, its label telling the state.
void BM_CachedCurrentMuteState(benchmark::State& state) {
  if (!TeamsUI::currentMuteState(*setup.context)) state.SkipWithError("no microphone button");
  std::vector<double> polls;
  const std::uint64_t messagesBefore = setup.accessibility->messagesSent();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(TeamsUI::currentMuteState(*setup.context));
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    polls.push_back(took.count());
    state.PauseTiming();
    runMainLoop();
    state.ResumeTiming();
  }
  // The time column is the mean; a poll's typical cost is its median.
  state.counters["median_us"] = median(polls);
  std::sort(polls.begin(), polls.end());
  state.counters["p95_us"] = polls.empty() ? 0.0 : polls[polls.size() * 95 / 100];
  state.counters["messages_per_poll"] =
      benchmark::Counter(static_cast<double>(setup.accessibility->messagesSent() - messagesBefore),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CachedCurrentMuteState)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Its parts: the trust check, then finding Teams among the running applications.
void BM_IsProcessTrusted(benchmark::State& state) {
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    benchmark::DoNotOptimize(setup.accessibility->isProcessTrusted());
  }
}
BENCHMARK(BM_IsProcessTrusted)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_TeamsApp(benchmark::State& state) {
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    benchmark::DoNotOptimize(TeamsUI::teamsApp(*setup.context));
    state.PauseTiming();
    runMainLoop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TeamsApp)->Unit(benchmark::kMicrosecond)->Iterations(200);

// What one search cost: the messages this process sent over all its connections, and the
// processor time of Chromium's browser process, which answers them.
void searchCounters(benchmark::State& state, std::uint64_t messagesBefore, double browserBefore) {
  const auto searches =
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["messages_per_search"] =
      static_cast<double>(setup.accessibility->messagesSent() - messagesBefore) / searches;
  state.counters["browser_cpu_ms_per_search"] =
      (processMicroseconds(setup.session->chromiumPid()) - browserBefore) / 1000.0 / searches;
}

// The first poll of a call, or one after the button went: a search until the button, which the
// padded page puts behind its chat. The program's own way: the search by role, where Chromium
// answers it.
void BM_FindButtonWithNothingCached(benchmark::State& state) {
  const std::uint64_t messagesBefore = setup.accessibility->messagesSent();
  const double browserBefore = processMicroseconds(setup.session->chromiumPid());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    setup.context->cached.reset();
    if (!TeamsUI::currentMuteState(*setup.context)) state.SkipWithError("no microphone button");
    state.PauseTiming();
    runMainLoop();
    state.ResumeTiming();
  }
  searchCounters(state, messagesBefore, browserBefore);
}
BENCHMARK(BM_FindButtonWithNothingCached)->Unit(benchmark::kMillisecond)->Iterations(20);

// The walk alone from the pages that the browser lists, as an application with the page
// search but without the search by role below it would get.
bool walkFromListedPages() {
  if (!setup.accessibility->isProcessTrusted()) return false;
  const auto teams = TeamsUI::findTeams(*setup.context);
  if (!teams) return false;
  for (const auto& root : TeamsUI::searchRoots(*setup.context, *teams)) {
    if (TeamsUI::walkForMicButton(*setup.context, root)) return true;
  }
  return false;
}

// The same poll with the walk alone, as where the application offers no search by role: what
// every cold search cost before.
void BM_FindButtonByWalkWithNothingCached(benchmark::State& state) {
  const std::uint64_t messagesBefore = setup.accessibility->messagesSent();
  const double browserBefore = processMicroseconds(setup.session->chromiumPid());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    if (!walkFromListedPages()) state.SkipWithError("no microphone button");
    state.PauseTiming();
    runMainLoop();
    state.ResumeTiming();
  }
  searchCounters(state, messagesBefore, browserBefore);
}
BENCHMARK(BM_FindButtonByWalkWithNothingCached)->Unit(benchmark::kMillisecond)->Iterations(20);

// The accessibility service of an application without the search by role: every call passes
// through, the two searches are refused as not offered. The core then finds the browser's pages
// by walking its controls and walks from them: the cold search as it was before the search by
// role, and as such an application still gets it.
class WithoutSearchByRole final : public Accessibility {
 public:
  explicit WithoutSearchByRole(Accessibility& inner) : inner_(inner) {}
  bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
  void setTrustListener(std::function<void()> changed) override {
    inner_.setTrustListener(std::move(changed));
  }
  void promptForTrust() override { inner_.promptForTrust(); }
  AccessibilityElement createApplication(std::int32_t processIdentifier) override {
    return inner_.createApplication(processIdentifier);
  }
  AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) override {
    return inner_.setMessagingTimeout(element, seconds);
  }
  AXError setBooleanAttributeTrue(const AccessibilityElement& element,
                                  std::string_view attribute) override {
    return inner_.setBooleanAttributeTrue(element, attribute);
  }
  AXError copyAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                             AttributeValue& value) override {
    return inner_.copyAttributeValue(element, attribute, value);
  }
  AXError copyElementsWithRoles(const AccessibilityElement& /*root*/,
                                std::span<const std::string_view> /*roles*/, std::size_t /*limit*/,
                                const ListedFilter& /*filter*/,
                                std::vector<FoundElement>& /*found*/) override {
    return kAXErrorNotImplemented;
  }
  AXError copyFirstElementsWithRoles(const AccessibilityElement& /*root*/,
                                     std::span<const std::string_view> /*roles*/,
                                     std::vector<AccessibilityElement>& /*found*/) override {
    return kAXErrorNotImplemented;
  }
  AXError performAction(const AccessibilityElement& element, std::string_view action) override {
    return inner_.performAction(element, action);
  }

 private:
  Accessibility& inner_;
};

// One cold search's cost: its wall time, the messages this process sent on all its connections,
// and the processor time of Chromium's browser process.
struct SearchCost {
  double wallMs = 0.0;
  double messages = 0.0;
  double browserMs = 0.0;
};

template <typename Search>
SearchCost measured(Search&& search, bool& found) {
  const std::uint64_t messagesBefore = setup.accessibility->messagesSent();
  const double browserBefore = processMicroseconds(setup.session->chromiumPid());
  const auto start = std::chrono::steady_clock::now();
  found = search();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  SearchCost cost{took.count(),
                  static_cast<double>(setup.accessibility->messagesSent() - messagesBefore),
                  (processMicroseconds(setup.session->chromiumPid()) - browserBefore) / 1000.0};
  runMainLoop();
  return cost;
}

bool coldPoll(TeamsUI::Context& context) {
  context.cached.reset();
  return TeamsUI::currentMuteState(context).has_value();
}

// The first poll of a call with nothing cached three ways, one after the other in each
// iteration, so that whatever else the machine does, and however this Chromium answers, falls on
// all alike: the program's search by role; the search without any search by role (the walk
// through the browser's controls to its pages, then from them: what every cold search cost
// before); and the walk from the pages the browser lists. Medians of the wall times; Chromium's
// time and the messages are totals over the iterations, divided by them.
void BM_ColdSearchSideBySide(benchmark::State& state) {
  WithoutSearchByRole withoutSearch(*setup.accessibility);
  TeamsUI::Context before(withoutSearch, *setup.accessibility, *setup.log);
  struct Way {
    const char* name;
    std::function<bool()> search;
    std::vector<double> wall;
    SearchCost total;
  };
  std::vector<Way> ways;
  ways.push_back({"by_role", [] { return coldPoll(*setup.context); }, {}, {}});
  ways.push_back({"before", [&] { return coldPoll(before); }, {}, {}});
  ways.push_back({"walk_from_pages", walkFromListedPages, {}, {}});
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    for (auto& way : ways) {
      bool found = false;
      const SearchCost one = measured(way.search, found);
      if (!found) state.SkipWithError("no microphone button");
      way.wall.push_back(one.wallMs);
      way.total.messages += one.messages;
      way.total.browserMs += one.browserMs;
    }
  }
  const auto searches =
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  for (const auto& way : ways) {
    const std::string name = way.name;
    state.counters[name + "_wall_ms"] = median(way.wall);
    state.counters[name + "_messages"] = way.total.messages / searches;
    state.counters[name + "_browser_cpu_ms"] = way.total.browserMs / searches;
  }
  const double byRole = ways[0].total.browserMs;
  state.counters["browser_cpu_by_role_over_before"] =
      ways[1].total.browserMs > 0.0 ? byRole / ways[1].total.browserMs : 0.0;
  state.counters["browser_cpu_by_role_over_walk_from_pages"] =
      ways[2].total.browserMs > 0.0 ? byRole / ways[2].total.browserMs : 0.0;
}
BENCHMARK(BM_ColdSearchSideBySide)->Unit(benchmark::kMillisecond)->Iterations(20);

// Its parts: finding the Teams page among the browser's windows, then the search by role from
// that page with the depths, without any label read.
void BM_SearchRoots(benchmark::State& state) {
  const std::uint64_t messagesBefore = setup.accessibility->messagesSent();
  const double browserBefore = processMicroseconds(setup.session->chromiumPid());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    const auto teams = TeamsUI::findTeams(*setup.context);
    if (!teams || TeamsUI::searchRoots(*setup.context, *teams).empty()) {
      state.SkipWithError("no Teams page");
    }
    state.PauseTiming();
    runMainLoop();
    state.ResumeTiming();
  }
  searchCounters(state, messagesBefore, browserBefore);
}
BENCHMARK(BM_SearchRoots)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RoleSearchFromThePage(benchmark::State& state) {
  std::size_t candidates = 0;
  std::uint64_t messages = 0;
  double browser = 0.0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    state.PauseTiming();
    const auto teams = TeamsUI::findTeams(*setup.context);
    const auto roots =
        teams ? TeamsUI::searchRoots(*setup.context, *teams) : std::vector<AccessibilityElement>{};
    if (roots.empty()) {
      state.SkipWithError("no Teams page");
      break;
    }
    const std::uint64_t messagesBefore = setup.accessibility->messagesSent();
    const double browserBefore = processMicroseconds(setup.session->chromiumPid());
    state.ResumeTiming();
    std::vector<FoundElement> found;
    if (setup.accessibility->copyElementsWithRoles(roots.front(), TeamsUI::kButtonRoles,
                                                   TeamsUI::kNodeBudget, {},
                                                   found) != kAXErrorSuccess) {
      state.SkipWithError("the search failed");
    }
    state.PauseTiming();
    messages += setup.accessibility->messagesSent() - messagesBefore;
    browser += processMicroseconds(setup.session->chromiumPid()) - browserBefore;
    candidates = found.size();
    found.clear();
    runMainLoop();
    state.ResumeTiming();
  }
  const auto searches =
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["messages_per_search"] = static_cast<double>(messages) / searches;
  state.counters["browser_cpu_ms_per_search"] = browser / 1000.0 / searches;
}
BENCHMARK(BM_RoleSearchFromThePage)->Unit(benchmark::kMillisecond)->Iterations(20);

// What no reader of the page gets below: the browser's time to list the children of the page's
// widest element (the chat, or the participants' list), which Chromium hands out one by one,
// each in time that grows with its place in the list. A walk lists them; the search by role has
// the browser go through them.
void BM_WidestChildListFromThePage(benchmark::State& state) {
  std::optional<AccessibilityElement> widest;
  std::size_t most = 0;
  if (const auto teams = TeamsUI::findTeams(*setup.context)) {
    for (const auto& root : TeamsUI::searchRoots(*setup.context, *teams)) {
      TeamsUI::walk(*setup.context, root, [&](const AccessibilityElement& element, auto) {
        AttributeValue children;
        if (setup.context->accessibility.copyAttributeValue(element, "AXChildren", children) ==
            kAXErrorSuccess) {
          const auto* list = std::get_if<std::vector<AccessibilityElement>>(&children);
          if (list != nullptr && list->size() > most) {
            most = list->size();
            widest = element;
          }
        }
        return false;
      });
    }
  }
  if (!widest) {
    state.SkipWithError("no Teams page");
    return;
  }
  runMainLoop();
  const std::uint64_t messagesBefore = setup.accessibility->messagesSent();
  const double browserBefore = processMicroseconds(setup.session->chromiumPid());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    AttributeValue children;
    if (setup.context->accessibility.copyAttributeValue(*widest, "AXChildren", children) !=
        kAXErrorSuccess) {
      state.SkipWithError("the list could not be read");
    }
    state.PauseTiming();
    runMainLoop();
    state.ResumeTiming();
  }
  searchCounters(state, messagesBefore, browserBefore);
  state.counters["children"] = static_cast<double>(most);
}
BENCHMARK(BM_WidestChildListFromThePage)->Unit(benchmark::kMillisecond)->Iterations(20);

// Takes and removes `--name=value` from the arguments.
std::optional<std::string> takeFlag(int& argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
    std::string value = argv[i] + prefix.size();
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return value;
  }
  return std::nullopt;
}

// The reference walker's median per visited element, from its JSON line.
bool runReference(int walks) {
  const auto result = test_support::runCommand(
      {"/usr/bin/python3", std::string(HUSHWICK_BENCH_DIR) + "/reference_walk.py",
       "--pid=" + std::to_string(setup.session->chromiumPid()),
       "--walks=" + std::to_string(walks)});
  if (result.exitStatus != 0) {
    std::fprintf(stderr, "reference walk failed:\n%s\n", result.output.c_str());
    return false;
  }
  const auto visitedAt = result.output.find("\"visited\": ");
  const auto listAt = result.output.find('[');
  if (visitedAt == std::string::npos || listAt == std::string::npos) return false;
  setup.referenceVisited = std::strtoull(result.output.c_str() + visitedAt + 11, nullptr, 10);
  std::vector<double> values;
  const char* cursor = result.output.c_str() + listAt + 1;
  while (*cursor != '\0' && *cursor != ']') {
    char* end = nullptr;
    values.push_back(std::strtod(cursor, &end));
    if (end == cursor) break;
    cursor = end;
    while (*cursor == ',' || *cursor == ' ') ++cursor;
  }
  setup.referenceMicroseconds = median(values);
  return true;
}

}  // namespace
}  // namespace hushwick::bench

int main(int argc, char** argv) {
  using namespace hushwick;
  using namespace hushwick::bench;
  const std::string pad = takeFlag(argc, argv, "pad").value_or("3000");
  const std::string list = takeFlag(argc, argv, "list").value_or("0");
  // 1: each listed participant has a button of their own.
  const std::string buttons = takeFlag(argc, argv, "buttons").value_or("0");
  const int referenceWalks =
      std::atoi(takeFlag(argc, argv, "reference-walks").value_or("20").c_str());
  benchmark::Initialize(&argc, argv);

  if (const auto missing = PrivateDesktopSession::missingProgram(); !missing.empty()) {
    std::fprintf(stderr, "%s is not installed\n", missing.c_str());
    return 1;
  }
  PrivateDesktopSession session;
  if (const auto failure = session.start(); !failure.empty()) {
    std::fprintf(stderr, "private desktop: %s\n", failure.c_str());
    return 1;
  }
  const auto page = std::filesystem::path(HUSHWICK_E2E_PAGES) / "meeting_padded.html";
  if (!session.startChromium("file://" + page.string() + "?pad=" + pad + "&list=" + list +
                             "&buttons=" + buttons)) {
    return 1;
  }

  fakes::RecordingLogSink log;
  AtspiAccessibility accessibility(log);
  TeamsUI::Context context(accessibility, accessibility, log);
  setup = {&session, &accessibility, &context, &log};
  if (!runUntil([&] { return TeamsUI::currentMuteState(context).has_value(); },
                std::chrono::seconds(60))) {
    std::fprintf(stderr, "the microphone button never appeared:\n%s\n",
                 session.chromiumLog().c_str());
    return 1;
  }
  // The page builds its chat after load: wait until two walks agree on the element count.
  std::size_t last = 0;
  runUntil(
      [&] {
        const std::size_t now = coreWalk();
        const bool settled = now == last && now > 0;
        last = now;
        return settled;
      },
      std::chrono::seconds(60));
  if (!runReference(referenceWalks)) return 1;

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
