// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_background_executor.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_power_report.h"
#include "fakes/recording_log_sink.h"
#include "headset/battery_monitor.h"
#include "platform/services.h"

namespace hushwick {
namespace {

std::string reportWith(const std::string& headsetLine) {
  return " -InternalBattery-0 (id=4653155)\t95%; charging; 0:42 remaining present: true\n" +
         headsetLine + "\n";
}

const std::string kEighty = reportWith("-Jabra Speak2 75 (id=77) 80%; discharging");
const std::string kTwentyCharging = reportWith("-Jabra Speak2 75 (id=77) 20%; charging");

class BatteryMonitorTest : public ::testing::Test {
 protected:
  BatteryMonitorTest() {
    services.mainQueue = &queue;
    services.clock = &queue;
    services.background = &background;
    services.powerReport = &power;
    services.logSink = &log;
  }

  std::unique_ptr<BatteryMonitor> makeMonitor(std::string nameMatch = "Jabra") {
    return std::make_unique<BatteryMonitor>(services, std::move(nameMatch));
  }

  // Lets every reading under way finish and publish.
  void settle() {
    background.runAll();
    queue.drain();
  }

  fakes::FakeMainQueue queue;
  fakes::FakeBackgroundExecutor background;
  fakes::FakePowerReport power;
  fakes::RecordingLogSink log;
  Services services;
};

TEST_F(BatteryMonitorTest, ReadsAtConstructionThenEverySixtySeconds) {
  power.setReport(kEighty);
  auto monitor = makeMonitor();

  // The reading runs in the background; nothing is read or published on the spot.
  EXPECT_EQ(background.pendingCount(), 1U);
  EXPECT_EQ(power.callCount(), 0U);
  EXPECT_EQ(monitor->level(), std::nullopt);
  EXPECT_FALSE(monitor->isCharging());

  settle();
  EXPECT_EQ(monitor->level(), 80);
  EXPECT_FALSE(monitor->isCharging());

  queue.advance(59.9);
  EXPECT_EQ(background.pendingCount(), 0U);
  queue.advance(0.1);
  EXPECT_EQ(background.pendingCount(), 1U);
  power.setReport(kTwentyCharging);
  settle();
  EXPECT_EQ(monitor->level(), 20);
  EXPECT_TRUE(monitor->isCharging());

  queue.advance(120.0);
  EXPECT_EQ(background.pendingCount(), 2U);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(BatteryMonitorTest, ReadsTheLineOfItsOwnNameMatch) {
  power.setReport(reportWith("-Jabra Speak2 75 (id=77) 80%; discharging\n-Evolve2 65 30%; ac"));
  auto monitor = makeMonitor("Evolve2");
  settle();
  EXPECT_EQ(monitor->level(), 30);
  EXPECT_TRUE(monitor->isCharging());
}

TEST_F(BatteryMonitorTest, AListOfSourcesIsReadByNameAndFigures) {
  // A power service's list: the headset's figures are its own, whatever its name says.
  power.setReport(
      PowerSourceList{{"SMP 5B10W13930", 95, PowerSourceState::charging},
                      {"Jabra Speak2 75 5%; discharging", 80, PowerSourceState::acAttached}});
  auto monitor = makeMonitor();
  settle();
  EXPECT_EQ(monitor->level(), 80);
  EXPECT_TRUE(monitor->isCharging());

  // A list without the headset is no reading.
  power.setReport(PowerSourceList{{"SMP 5B10W13930", 95, PowerSourceState::charging}});
  monitor->refresh();
  settle();
  EXPECT_EQ(monitor->level(), std::nullopt);
  EXPECT_FALSE(monitor->isCharging());
}

TEST_F(BatteryMonitorTest, LastReadingToFinishDecides) {
  auto monitor = makeMonitor();
  settle();

  struct Seen {
    std::optional<std::int64_t> level;
    bool charging;
  };
  std::vector<std::pair<int, Seen>> completions;
  monitor->refresh([&] { completions.push_back({1, {monitor->level(), monitor->isCharging()}}); });
  monitor->refresh([&] { completions.push_back({2, {monitor->level(), monitor->isCharging()}}); });
  ASSERT_EQ(background.pendingCount(), 2U);

  // The second refresh's reading finishes and publishes first; the first one's comes later.
  power.enqueue(kTwentyCharging);
  power.enqueue(kEighty);
  background.runNewest();
  queue.drain();
  EXPECT_EQ(monitor->level(), 20);
  background.runOldest();
  queue.drain();

  ASSERT_EQ(completions.size(), 2U);
  EXPECT_EQ(completions[0].first, 2);
  EXPECT_EQ(completions[0].second.level, 20);
  EXPECT_TRUE(completions[0].second.charging);
  EXPECT_EQ(completions[1].first, 1);
  EXPECT_EQ(completions[1].second.level, 80);
  EXPECT_FALSE(completions[1].second.charging);
  EXPECT_EQ(monitor->level(), 80);
  EXPECT_FALSE(monitor->isCharging());
}

TEST_F(BatteryMonitorTest, ReadingsFinishedTogetherPublishInTheOrderTheyFinished) {
  auto monitor = makeMonitor();
  settle();
  monitor->refresh();
  monitor->refresh();
  power.enqueue(kEighty);
  power.enqueue(kTwentyCharging);
  background.runNewest();  // 80
  background.runOldest();  // 20, charging
  queue.drain();
  EXPECT_EQ(monitor->level(), 20);
  EXPECT_TRUE(monitor->isCharging());
}

TEST_F(BatteryMonitorTest, NoReadingAfterAGoodOneClearsBoth) {
  struct Case {
    const char* name;
    std::optional<std::string> report;
  } cases[] = {
      {"no report", std::nullopt},
      {"no headset line", std::string(" -InternalBattery-0 (id=4653155)\t95%; charging\n")},
      {"headset line without level", reportWith("-Jabra Speak2 75 (id=77) connected")},
  };
  for (const auto& c : cases) {
    power.setReport(kTwentyCharging);
    auto monitor = makeMonitor();
    settle();
    ASSERT_EQ(monitor->level(), 20) << c.name;

    power.setReport(c.report);
    bool completed = false;
    monitor->refresh([&] { completed = true; });
    settle();
    EXPECT_TRUE(completed) << c.name;
    EXPECT_EQ(monitor->level(), std::nullopt) << c.name;
    EXPECT_FALSE(monitor->isCharging()) << c.name;
  }
}

TEST_F(BatteryMonitorTest, RefreshAnnouncesEachChangedValueLevelFirst) {
  power.setReport(kTwentyCharging);
  auto monitor = makeMonitor();

  // What the published values held at each announcement: announced before they are stored.
  struct Snapshot {
    std::optional<std::int64_t> level;
    bool charging;
  };
  std::vector<Snapshot> announced;
  const Cancellable subscription = monitor->objectWillChange().sink([&] {
    announced.push_back({monitor->level(), monitor->isCharging()});
  });

  background.runAll();
  EXPECT_TRUE(announced.empty()) << "nothing is announced before the main thread publishes";
  queue.drain();
  ASSERT_EQ(announced.size(), 2U);
  EXPECT_EQ(announced[0].level, std::nullopt);
  EXPECT_FALSE(announced[0].charging);
  EXPECT_EQ(announced[1].level, 20);
  EXPECT_FALSE(announced[1].charging);

  // The same reading again changes nothing and announces nothing.
  announced.clear();
  monitor->refresh();
  settle();
  EXPECT_TRUE(announced.empty());

  // No reading clears both; a second one changes nothing more.
  power.setReport(std::nullopt);
  monitor->refresh();
  monitor->refresh();
  settle();
  ASSERT_EQ(announced.size(), 2U);
  EXPECT_EQ(announced[0].level, 20);
  EXPECT_EQ(announced[1].level, std::nullopt);
  EXPECT_TRUE(announced[1].charging);
}

TEST_F(BatteryMonitorTest, DestroyedMonitorDoesNothingAfterwards) {
  power.setReport(kEighty);
  auto monitor = makeMonitor();
  settle();

  int announcements = 0;
  const Cancellable subscription = monitor->objectWillChange().sink([&] { ++announcements; });
  bool completed = false;
  monitor->refresh([&] { completed = true; });  // stays in the background
  monitor->refresh([&] { completed = true; });
  background.runNewest();  // finished; its publishing waits on the main queue
  ASSERT_EQ(background.pendingCount(), 1U);

  monitor.reset();
  background.runAll();
  queue.advance(3 * BatteryMonitor::kRefreshIntervalSeconds);

  EXPECT_FALSE(completed);
  EXPECT_EQ(announcements, 0);
  EXPECT_EQ(background.pendingCount(), 0U) << "the timer must not start readings any more";
  EXPECT_EQ(queue.activeTimerCount(), 0U);
  EXPECT_EQ(queue.pendingCount(), 0U);
}

}  // namespace
}  // namespace hushwick
