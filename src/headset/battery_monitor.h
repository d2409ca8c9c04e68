// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lifetime.h"
#include "platform/logger.h"
#include "platform/observable.h"
#include "platform/power_report.h"

namespace hushwick {

class BackgroundExecutor;
class MainQueue;
class RepeatingTimer;
struct Services;

// Keeps the headset's battery level and charging state current, from the power-source report:
// once at construction, then every 60 seconds, and whenever `refresh` is called. Main thread
// only; the report is obtained and parsed on a background thread.
class BatteryMonitor {
 public:
  struct Reading {
    std::int64_t level;
    bool charging;
    friend bool operator==(const Reading&, const Reading&) = default;
  };

  static constexpr double kRefreshIntervalSeconds = 60.0;

  // Uses services.mainQueue, background, powerReport and logSink, which must outlive the
  // monitor and every reading it started.
  BatteryMonitor(const Services& services, std::string nameMatch);
  BatteryMonitor(const BatteryMonitor&) = delete;
  BatteryMonitor& operator=(const BatteryMonitor&) = delete;
  ~BatteryMonitor();

  [[nodiscard]] const ObjectWillChangePublisher& objectWillChange() const {
    return objectWillChange_;
  }
  // The charge in percent as the report states it (not clamped); none without a reading.
  [[nodiscard]] const std::optional<std::int64_t>& level() const { return level_.get(); }
  [[nodiscard]] bool isCharging() const { return isCharging_.get(); }

  // Starts one reading in the background and returns at once. When it is done, on the main
  // thread, `level` and `isCharging` are set from it and then `completion` runs. Readings are
  // neither serialised nor coalesced: the last to finish decides. Once the monitor is gone, a
  // reading still under way publishes nothing and its completion never runs.
  void refresh(std::function<void()> completion = {});

  // The reading in the report text `reportBytes`: the first line that contains `nameMatch`
  // (case-sensitive), its first "<digits>%;<space>*<state word>", the state word counting as
  // charging when it is "charging", "charged" or "ac" in any case. None when any of that is
  // missing or the level does not fit 64 bits. Ill-formed UTF-8 is replaced, never fatal.
  //
  // The figures are looked for after the source's name, never in it: behind the last "(id=…)"
  // of the source's entry, which the tool writes between the two. The entry is the line and,
  // when line feeds in the name broke it, the lines after it up to the next line that starts a
  // source ("-" or " -"). A line whose entry carries no id is read whole.
  static std::optional<Reading> parseReport(std::string_view reportBytes,
                                            std::string_view nameMatch);

  // The reading of the first source in `sources` whose name contains `nameMatch`
  // (case-sensitive), charging when it is charging, charged or on external power. None when no
  // name contains it.
  static std::optional<Reading> readingOf(const PowerSourceList& sources,
                                          std::string_view nameMatch);

 private:
  // Obtains the report and parses it. Runs on a background thread: it is handed copies of what
  // it needs and uses no member of any monitor.
  static std::optional<Reading> read(PowerReportSource& source, const std::string& nameMatch);

  void publish(const std::optional<Reading>& reading);

  MainQueue* mainQueue_;
  BackgroundExecutor* background_;
  PowerReportSource* powerReport_;
  Logger log_;
  ObjectWillChangePublisher objectWillChange_;
  Published<std::optional<std::int64_t>> level_;
  Published<bool> isCharging_;
  const std::string nameMatch_;
  std::unique_ptr<RepeatingTimer> timer_;
  LifetimeToken lifetime_;
};

}  // namespace hushwick
