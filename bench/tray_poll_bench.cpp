// SPDX-License-Identifier: MIT
// What one poll second costs outside a call: the coordinator's poll (which asks Teams nothing
// then) and the tray rebuild it announces, on the real tray adapter serving a tray host on a
// private session bus. Time is virtual (each iteration is one poll second); everything else is
// real, so the processor time reported is the main thread's work plus GDBus's.
//
//   tray_poll_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/hushwick_app.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_services.h"
#include "linux/system/glib_glue.h"
#include "linux/tray/tray.h"
#include "private_bus.h"
#include "tray_host.h"

namespace hushwick::bench {
namespace {

constexpr AudioObjectID kHeadset = 77;

// The signals a panel would have received from the tray item and its menu.
int signalsSent(test_support::TrayHost& host) {
  int total = 0;
  for (const char* member : {"NewIcon", "NewTitle", "NewToolTip", "NewStatus",
                             "ItemsPropertiesUpdated", "LayoutUpdated"}) {
    total += host.signalCount(member);
  }
  return total;
}

struct Setup {
  fakes::FakeMainQueue* queue = nullptr;
  test_support::TrayHost* host = nullptr;
};
Setup setup;

void runMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE) != 0) {
  }
}

void BM_PollSecondOutsideCall(benchmark::State& state) {
  setup.host->sync();
  setup.host->resetCounts();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
    // One poll and the rebuild it announces, then what the main loop does with the result.
    setup.queue->advance(1.0);
    runMainLoop();
  }
  setup.host->sync();
  // The status line shows the time of day to the minute, so one rebuild a minute may change
  // what a panel shows; the others must send nothing.
  state.counters["signals_per_poll"] = benchmark::Counter(
      static_cast<double>(signalsSent(*setup.host)), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PollSecondOutsideCall)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace
}  // namespace hushwick::bench

int main(int argc, char** argv) {
  using namespace hushwick;
  using namespace hushwick::bench;
  benchmark::Initialize(&argc, argv);
  if (!test_support::PrivateBus::available()) {
    std::fprintf(stderr, "dbus-daemon is not installed\n");
    return 1;
  }
  test_support::PrivateBus bus;
  if (const auto failure = bus.start(); !failure.empty()) {
    std::fprintf(stderr, "private bus: %s\n", failure.c_str());
    return 1;
  }
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  test_support::TrayHost host;
  if (const auto failure = host.start(bus.address()); !failure.empty()) {
    std::fprintf(stderr, "tray host: %s\n", failure.c_str());
    return 1;
  }
  linux_platform::GErrorSlot error;
  auto connection = linux_platform::GObjectRef<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!connection) return 1;

  fakes::FakeServices fakes;
  fakes::FakeMainQueue queue;
  fakes.services.mainQueue = &queue;
  fakes.services.clock = &queue;
  // The headset is plugged in and nothing records from it: outside a call.
  fakes.audio.addDevice(kHeadset, "Jabra Speak2 75");
  const std::string icons = bus.dir() + "/icons";
  HushwickApp app(fakes.services, fakes.teams);
  linux_platform::Tray tray(app, connection.get(), icons, fakes.log);
  queue.drain();
  if (!host.waitForRegistrations(1)) {
    std::fprintf(stderr, "the tray item never registered\n");
    return 1;
  }
  setup = {&queue, &host};

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
