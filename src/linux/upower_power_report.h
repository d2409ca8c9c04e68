#pragma once

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/glib_glue.h"
#include "platform/power_report.h"

namespace hushwick {
class ProcessLauncher;
}

namespace hushwick::linux_platform {

// The power-source report made from what UPower (`org.freedesktop.UPower` on the system bus)
// knows: one line per present device other than the computer's own supply (line power and the
// combined display device are left out), in UPower's order, such as
//   -Jabra Speak2 75 (id=<the device's object path>)\t29%; discharging; present: true
// The name is the device's model, with its vendor in front when the model does not already
// name it; the percentage is rounded to a whole number; the state word is "charging",
// "discharging", "charged" (fully charged), "AC" (plugged in, waiting to charge) or "unknown".
//
// No report (nullopt) when UPower does not answer. Blocking: it runs on background threads,
// several at once if need be, over one connection of its own to the system bus, made on first
// use and made again once the bus has closed it. The whole report takes at most
// kReportTimeoutMilliseconds.
class UPowerPowerReport final : public PowerReportSource {
 public:
  static constexpr const char* kBusName = "org.freedesktop.UPower";
  static constexpr const char* kObjectPath = "/org/freedesktop/UPower";
  static constexpr const char* kInterface = "org.freedesktop.UPower";
  static constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";
  static constexpr int kReportTimeoutMilliseconds = 5000;

  UPowerPowerReport() = default;
  ~UPowerPowerReport() override;
  UPowerPowerReport(const UPowerPowerReport&) = delete;
  UPowerPowerReport& operator=(const UPowerPowerReport&) = delete;

  std::optional<std::string> report() override;

 private:
  GObjectRef<GDBusConnection> systemBus();

  std::mutex mutex_;
  GObjectRef<GDBusConnection> connection_;  // guarded by mutex_
};

// The power-source report of this system: the power-management tool's where
// "/usr/bin/pmset" exists, UPower's otherwise.
std::unique_ptr<PowerReportSource> makePowerReportSource(ProcessLauncher& launcher);

}  // namespace hushwick::linux_platform
