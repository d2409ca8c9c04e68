// How long an unmute press on the headset takes to show on the meeting page: the headset's input
// volume is set back with pactl on a private PulseAudio server, the real hushwick (in a private
// desktop of its own, in a call) presses Teams' button through AT-SPI, and this program reads
// the page's button label through AT-SPI until it offers "Mute". Timestamps are taken here:
// before pactl starts, and when the new label is read. Each sample starts from a muted meeting
// (a mute press first, which hushwick carries out after its 0.3 s deferral).
//
// The cold first press, side by side with the reference walker: a hushwick just started (nothing
// found yet, no call, so no poll has searched either) gets an unmute press on a muted meeting
// page, and must find the button and press it; the reference walker (reference_walk.py
// --press), a fresh process each time, searches the same page with the same reads and presses.
// Both on the page with a list of 1,500 participants and on the 5,000-element padded page,
// alternating, three of each unless told.
//
// With --trace-own-part, a run of its own: strace, attached to every thread of the running
// hushwick, follows its reads and writes during the presses in a call, and the program's own
// part of each unmute press is taken from it: from the main thread waking for the sound
// server's event to the Teams thread's first message after it (the DoAction). strace stops the
// program at every system call, so that part is an upper bound, and the latencies of that run
// carry strace's cost too; take them from a run without the flag.
//
//   press_latency_bench [--presses=N] [--cold-presses=N] [--trace-own-part] [benchmark flags]

#include <benchmark/benchmark.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hushwick_desktop.h"
#include "spawned_program.h"

namespace hushwick::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::HushwickDesktop;

HushwickDesktop* desktop = nullptr;
int presses = 50;
int coldPresses = 3;
bool traceOwnPart = false;

// One read or write of hushwick's, as `strace -f -ttt` writes it:
//   "22809 1797629635.310715 sendmsg(12, {...}, MSG_NOSIGNAL) = 144"
//   "22809 1797629635.310715 <... sendmsg resumed>...) = 144"
// with the thread's name looked up from its identifier.
struct TracedCall {
  double milliseconds = 0.0;
  std::string thread;
  std::string call;
  long result = -1;         // none on a line that says the call is unfinished
  bool headsetLog = false;  // the line the program logs for an unmute press
};

std::vector<TracedCall> tracedCalls(const std::string& text,
                                    const std::map<long, std::string>& threadNames) {
  std::vector<TracedCall> calls;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    char* cursor = nullptr;
    const long thread = std::strtol(line.c_str(), &cursor, 10);
    const double seconds = std::strtod(cursor, &cursor);
    if (cursor == nullptr || *cursor != ' ') continue;
    const auto equals = line.rfind(") = ");
    std::string rest(cursor + 1);
    TracedCall call;
    if (rest.starts_with("<... ")) {
      call.call = rest.substr(5, rest.find(' ', 5) - 5);
    } else {
      call.call = rest.substr(0, rest.find('('));
    }
    const auto name = threadNames.find(thread);
    call.thread = name == threadNames.end() ? std::string() : name->second;
    call.milliseconds = seconds * 1000.0;
    if (equals != std::string::npos)
      call.result = std::strtol(line.c_str() + equals + 4, nullptr, 10);
    call.headsetLog = rest.starts_with("write(2, \"hushwick[jabra] Jabra input volume") &&
                      rest.find("muted=false selfInitiated=false") != std::string::npos;
    calls.push_back(std::move(call));
  }
  return calls;
}

// The names of a process's threads by their identifiers.
std::map<long, std::string> threadNames(pid_t pid) {
  std::map<long, std::string> names;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    auto name = test_support::readFile((task.path() / "comm").string());
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names[std::strtol(task.path().filename().c_str(), nullptr, 10)] = name;
  }
  return names;
}

// The program's own part of each immediate press. The sound server's event wakes the main
// thread (it comes through PulseAudio's shared-memory channel, so the first the trace shows is
// the main thread waking: its first call after a quiet spell), which logs the headset's new
// level ("hushwick[jabra] Jabra input volume … -> muted=false selfInitiated=false" for an unmute
// press) and hands the press to the Teams thread, whose first message out after that is the
// DoAction. Mute presses, which wait out their deferral, are not counted.
std::vector<double> ownParts(const std::vector<TracedCall>& calls) {
  const auto isMessage = [](const TracedCall& c) {
    return (c.call == "sendmsg" || c.call == "sendto" || c.call == "writev") && c.result > 8;
  };
  std::vector<double> parts;
  double wokeAt = 0.0;
  double lastMainCall = -1e9;
  double eventAt = 0.0;
  bool pressed = false;
  for (const auto& c : calls) {
    if (c.thread == "hushwick") {
      if (c.milliseconds - lastMainCall > 50.0) wokeAt = c.milliseconds;
      lastMainCall = c.milliseconds;
      if (c.headsetLog) {
        eventAt = wokeAt;
        pressed = true;
      }
    } else if (pressed && c.thread == "hushwick-teams" && isMessage(c)) {
      const double part = c.milliseconds - eventAt;
      if (part < 250.0) parts.push_back(part);
      pressed = false;
    }
  }
  return parts;
}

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

// A muted meeting in a call, hushwick running and its button found; empty on success.
std::string inACall() {
  if (!desktop->showPage("meeting.html?muted=1")) return "the meeting page did not show";
  if (!desktop->pressMute()) return "pactl failed";
  if (auto failure = desktop->startHushwick(); !failure.empty()) return failure;
  if (!desktop->startCall()) return "the call did not start";
  if (!labelShows("Unmute", std::chrono::seconds(10))) return "the page is not muted";
  return {};
}

void BM_UnmutePressToPageLabel(benchmark::State& state) {
  if (const auto failure = inACall(); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  // strace says nothing when it has attached, so it gets a few seconds; a press it missed is
  // only a sample fewer.
  test_support::SpawnedProgram strace;
  const std::string traceFile = desktop->dir() + "/own_part.trace";
  std::map<long, std::string> names;
  if (traceOwnPart) {
    names = threadNames(desktop->hushwick().pid());
    if (!strace.start(
            {"strace", "-f", "-ttt", "-s", "128", "-p", std::to_string(desktop->hushwick().pid()),
             "-e", "trace=read,recvmsg,recvfrom,write,writev,sendmsg,sendto", "-o", traceFile},
            desktop->dir() + "/strace.log")) {
      state.SkipWithError("strace did not start");
      return;
    }
    const auto attached = Clock::now() + std::chrono::seconds(3);
    HushwickDesktop::waitUntil([&] { return Clock::now() >= attached; }, std::chrono::seconds(4));
  }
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
  if (traceOwnPart) {
    strace.stop(SIGINT);
    const auto parts = ownParts(tracedCalls(test_support::readFile(traceFile), names));
    if (parts.empty()) std::fprintf(stderr, "no press found in %s\n", traceFile.c_str());
    state.counters["own_part_samples"] = static_cast<double>(parts.size());
    state.counters["own_part_median_ms"] = percentile(parts, 0.5);
    state.counters["own_part_p95_ms"] = percentile(parts, 0.95);
  }
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// One cold press by a hushwick started for it: from the unmute press to the page's new label.
std::optional<double> hushwickColdPress() {
  if (!desktop->pressMute()) return std::nullopt;  // the headset muted before the program starts
  if (!desktop->startHushwick().empty()) return std::nullopt;
  const auto start = Clock::now();
  std::optional<Clock::time_point> shown;
  if (desktop->pressUnmute()) shown = labelShows("Mute", std::chrono::seconds(10));
  desktop->stopHushwick();
  if (!shown) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*shown - start).count();
}

// One cold press by the reference walker, a process of its own that reports its own time.
std::optional<double> referenceColdPress() {
  const auto result = test_support::runCommand(
      {"/usr/bin/python3", std::string(HUSHWICK_BENCH_DIR) + "/reference_walk.py", "--press",
       "--pid=" + std::to_string(desktop->session().chromiumPid())});
  const auto at = result.output.find("\"press_ms\": ");
  if (result.exitStatus != 0 || at == std::string::npos) {
    std::fprintf(stderr, "reference press failed:\n%s\n", result.output.c_str());
    return std::nullopt;
  }
  return std::strtod(result.output.c_str() + at + 12, nullptr);
}

// The page back to muted for the next press, clicked from outside.
bool backToMuted() {
  return desktop->page().pressButton() && labelShows("Unmute", std::chrono::seconds(10));
}

void BM_ColdFirstUnmutePress(benchmark::State& state, const std::string& page) {
  if (!desktop->showPage(page) || !labelShows("Unmute", std::chrono::seconds(30))) {
    state.SkipWithError("the muted meeting page did not show");
    return;
  }
  // The page builds its list after load; the first reads after that wake the tree.
  const auto settle = Clock::now() + std::chrono::seconds(2);
  HushwickDesktop::waitUntil([&] { return Clock::now() >= settle; }, std::chrono::seconds(3));
  std::vector<double> ours;
  std::vector<double> reference;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    const auto mine = hushwickColdPress();
    if (!mine || !backToMuted()) {
      state.SkipWithError("hushwick's cold press never reached the page");
      break;
    }
    const auto theirs = referenceColdPress();
    if (!theirs || !backToMuted()) {
      state.SkipWithError("the reference press never reached the page");
      break;
    }
    ours.push_back(*mine);
    reference.push_back(*theirs);
    state.SetIterationTime(*mine / 1000.0);
  }
  state.counters["median_ms"] = median(ours);
  state.counters["reference_median_ms"] = median(reference);
  state.counters["reference_over_ours"] =
      median(ours) > 0.0 ? median(reference) / median(ours) : 0.0;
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
  coldPresses = std::atoi(takeFlag(argc, argv, "cold-presses").value_or("3").c_str());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace-own-part") != 0) continue;
    traceOwnPart = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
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

  // The cold presses first: each starts a hushwick of its own.
  const std::pair<const char*, const char*> coldPages[] = {
      {"BM_ColdFirstUnmutePress/list1500", "meeting_padded.html?pad=0&list=1500&muted=1"},
      {"BM_ColdFirstUnmutePress/padded5000", "meeting_padded.html?pad=3000&muted=1"},
  };
  for (const auto& [name, page] : coldPages) {
    benchmark::RegisterBenchmark(name, BM_ColdFirstUnmutePress, std::string(page))
        ->Iterations(coldPresses)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }

  // Then the presses in a call, by one hushwick that found the button at its first poll.
  benchmark::RegisterBenchmark("BM_UnmutePressToPageLabel", BM_UnmutePressToPageLabel)
      ->Iterations(presses)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  session.stopHushwick();
  return 0;
}
