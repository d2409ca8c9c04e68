#pragma once

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/glib_glue.h"
#include "platform/logger.h"
#include "platform/power_report.h"

namespace hushwick {
class ProcessLauncher;
}

namespace hushwick::linux_platform {

// The power-source report made from what UPower (`org.freedesktop.UPower` on the system bus)
// knows, as data: one source per present device other than the computer's own supply (line
// power and the combined display device are left out), in UPower's order. The name is the
// device's model, with its vendor in front when the model does not already name it, exactly as
// UPower gives them; the percentage is rounded to a whole number; the state is UPower's.
//
// No report (nullopt) when the system bus or UPower does not answer. Either going missing is
// logged once, with what it costs, and so is its coming back. Blocking: it runs on background
// threads, several at once if need be, over one connection of its own to the system bus, made
// on first use and made again once the bus has closed it. The whole report takes at most
// kReportTimeoutMilliseconds.
class UPowerPowerReport final : public PowerReportSource {
 public:
  static constexpr const char* kBusName = "org.freedesktop.UPower";
  static constexpr const char* kObjectPath = "/org/freedesktop/UPower";
  static constexpr const char* kInterface = "org.freedesktop.UPower";
  static constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";
  static constexpr int kReportTimeoutMilliseconds = 5000;

  // Logs to `logSink`, which must outlive the report and every call of it.
  explicit UPowerPowerReport(LogSink& logSink);
  ~UPowerPowerReport() override;
  UPowerPowerReport(const UPowerPowerReport&) = delete;
  UPowerPowerReport& operator=(const UPowerPowerReport&) = delete;

  std::optional<PowerReport> report() override;

 private:
  // What the last report found: logged when it changes.
  enum class Reach { notYetAsked, answered, noSystemBus, noUPower };

  // The connection, or null with why not in `error`.
  GObjectRef<GDBusConnection> systemBus(std::string& error);
  void reached(Reach reach, const std::string& error);

  Logger log_;
  std::mutex mutex_;
  GObjectRef<GDBusConnection> connection_;  // guarded by mutex_
  Reach reach_ = Reach::notYetAsked;        // guarded by mutex_
};

// The power-source report of this system: the power-management tool's where
// "/usr/bin/pmset" exists, UPower's otherwise.
std::unique_ptr<PowerReportSource> makePowerReportSource(ProcessLauncher& launcher,
                                                         LogSink& logSink);

}  // namespace hushwick::linux_platform
