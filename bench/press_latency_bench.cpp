// How long an unmute press on the headset takes to show on the meeting page: the headset's input
// volume is set back with pactl on a private PulseAudio server, the real hushwick (in a private
// desktop of its own, in a call) presses Teams' button through AT-SPI, and this program reads
// the page's button label through AT-SPI until it offers "Mute". Timestamps are taken here:
// before pactl starts, and when the new label is read. Each sample starts from a muted meeting
// (a mute press first, which hushwick carries out after its 0.3 s deferral).
//
//   press_latency_bench [--presses=N] [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hushwick_desktop.h"

namespace hushwick::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::HushwickDesktop;

HushwickDesktop* desktop = nullptr;
int presses = 50;

// Reads the page until its button label starts with `prefix`; the moment it was first read so.
std::optional<Clock::time_point> labelShows(const std::string& prefix,
                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const auto name = desktop->page().buttonName();
    const auto now = Clock::now();
    if (name && name->starts_with(prefix)) return now;
  }
  return std::nullopt;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index =
      static_cast<std::size_t>(std::lround(share * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

void BM_UnmutePressToPageLabel(benchmark::State& state) {
  std::vector<double> latencies;
  std::vector<double> pactlTimes;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    // From a muted meeting: a mute press, carried out after the deferral, then a moment for the
    // coordinator's next poll to read the state it made.
    if (!desktop->pressMute() || !labelShows("Unmute", std::chrono::seconds(5))) {
      state.SkipWithError("the mute press never reached the page");
      break;
    }
    const auto settle = Clock::now() + std::chrono::milliseconds(1200);
    HushwickDesktop::waitUntil([&] { return Clock::now() >= settle; },
                               std::chrono::milliseconds(1500));

    const auto start = Clock::now();
    if (!desktop->pressUnmute()) {
      state.SkipWithError("pactl failed");
      break;
    }
    const auto pactlDone = Clock::now();
    const auto shown = labelShows("Mute", std::chrono::seconds(5));
    if (!shown) {
      state.SkipWithError("the unmute press never reached the page");
      break;
    }
    const std::chrono::duration<double, std::milli> took = *shown - start;
    const std::chrono::duration<double, std::milli> pactl = pactlDone - start;
    latencies.push_back(took.count());
    pactlTimes.push_back(pactl.count());
    state.SetIterationTime(took.count() / 1000.0);
  }
  state.counters["median_ms"] = percentile(latencies, 0.5);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["max_ms"] = percentile(latencies, 1.0);
  // Of which the pactl run itself (process start, connection, the volume change).
  state.counters["pactl_median_ms"] = percentile(pactlTimes, 0.5);
}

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

}  // namespace
}  // namespace hushwick::bench

int main(int argc, char** argv) {
  using namespace hushwick::bench;
  presses = std::atoi(takeFlag(argc, argv, "presses").value_or("50").c_str());
  benchmark::Initialize(&argc, argv);
  if (const auto missing = HushwickDesktop::missingProgram(); !missing.empty()) {
    std::fprintf(stderr, "%s is not installed\n", missing.c_str());
    return 1;
  }
  HushwickDesktop session(HUSHWICK_PROGRAM, HUSHWICK_E2E_PAGES);
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  };
  if (const auto failure = session.start(); !failure.empty()) return fail(failure);
  desktop = &session;
  if (!session.plugInHeadset()) return fail("the headset could not be plugged in");
  if (!session.showPage("meeting.html?muted=1")) return fail("the meeting page did not show");
  if (!session.pressMute()) return fail("pactl failed");
  if (const auto failure = session.startHushwick(); !failure.empty()) return fail(failure);
  if (!session.startCall()) return fail("the call did not start");
  if (!labelShows("Unmute", std::chrono::seconds(10))) return fail("the page is not muted");

  benchmark::RegisterBenchmark("BM_UnmutePressToPageLabel", BM_UnmutePressToPageLabel)
      ->Iterations(presses)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  session.stopHushwick();
  return 0;
}
