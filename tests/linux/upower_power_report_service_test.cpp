#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "fakes/fake_process_launcher.h"
#include "fakes/recording_log_sink.h"
#include "glib_test_support.h"
#include "headset/battery_monitor.h"
#include "headset/pmset_power_report.h"
#include "linux/glib_background_executor.h"
#include "linux/glib_glue.h"
#include "linux/glib_main_queue.h"
#include "linux/upower_power_report.h"
#include "platform/services.h"
#include "private_bus.h"
#include "private_bus_environment.h"

namespace hushwick::linux_platform {
namespace {

using test_support::BusNameServer;
using test_support::PrivateBus;
using test_support::PrivateBusEnvironment;
using testing::runPending;
using testing::runUntil;

constexpr const char* kDevices = "/org/freedesktop/UPower/devices/";
constexpr const char* kHeadsetPath =
    "/org/freedesktop/UPower/devices/headset_dev_00_1B_66_AA_BB_CC";

PrivateBusEnvironment* const systemBus =
    static_cast<PrivateBusEnvironment*>(::testing::AddGlobalTestEnvironment(
        new PrivateBusEnvironment(PrivateBusEnvironment::Serves::system)));

// A device as UPower publishes it: its object path below kDevices and its properties, in
// GVariant text form.
struct Device {
  const char* name;
  const char* properties;
};

// The computer's supply, present but never a report line; a laptop battery; the headset; and
// an empty battery bay.
constexpr Device kMachineDevices[] = {
    {"line_power_AC",
     "{'Type': <uint32 1>, 'PowerSupply': <true>, 'Online': <true>, 'IsPresent': <true>,"
     " 'Model': <''>, 'Percentage': <0.0>, 'State': <uint32 0>}"},
    {"battery_BAT0",
     "{'Type': <uint32 2>, 'PowerSupply': <true>, 'IsPresent': <true>, 'Vendor': <'SMP'>,"
     " 'Model': <'5B10W13930'>, 'Percentage': <80.6>, 'State': <uint32 1>}"},
    {"headset_dev_00_1B_66_AA_BB_CC",
     "{'Type': <uint32 17>, 'PowerSupply': <false>, 'IsPresent': <true>, 'Vendor': <''>,"
     " 'Model': <'Jabra Speak2 75'>, 'Percentage': <29.4>, 'State': <uint32 2>,"
     " 'NativePath': <'/org/bluez/hci0/dev_00_1B_66_AA_BB_CC'>}"},
    {"battery_BAT1",
     "{'Type': <uint32 2>, 'PowerSupply': <true>, 'IsPresent': <false>, 'Model': <'Bay'>,"
     " 'Percentage': <0.0>, 'State': <uint32 0>}"},
};

using State = PowerSourceState;

const PowerSourceList kMachineSources = {
    {"SMP 5B10W13930", 81, State::charging},
    {"Jabra Speak2 75", 29, State::discharging},
};

class UPowerPowerReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(systemBus->startError.empty()) << systemBus->startError;
    python_ = test_support::dbusmockPython();
    if (python_.empty()) GTEST_SKIP() << "python3-dbusmock is not installed";
  }

  void TearDown() override {
    if (upowerRunning_) {
      EXPECT_TRUE(upower_.stop());
    }
    runPending();
  }

  PrivateBus& bus() { return *systemBus->bus; }

  void startUPower() {
    const std::string error =
        upower_.start(bus(), {python_, "-m", "dbusmock", "--system", "--template", "upower"},
                      UPowerPowerReport::kBusName, bus().dir() + "/upower.log");
    ASSERT_TRUE(error.empty()) << error;
    upowerRunning_ = true;
  }

  void stopUPower() {
    ASSERT_TRUE(upower_.stop()) << "UPower's name is still owned";
    upowerRunning_ = false;
  }

  void mockCall(const char* path, const char* interface, const char* method, GVariant* parameters) {
    GErrorSlot error;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus().connection(), UPowerPowerReport::kBusName, path, interface, method, parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    ASSERT_TRUE(reply) << method << ": " << error.message();
  }

  void addDevice(const Device& device) {
    const std::string path = std::string(kDevices) + device.name;
    mockCall(UPowerPowerReport::kObjectPath, "org.freedesktop.DBus.Mock", "AddObject",
             g_variant_new_parsed("(%o, %s, %@a{sv}, @a(ssss) [])", path.c_str(),
                                  UPowerPowerReport::kDeviceInterface,
                                  g_variant_new_parsed(device.properties)));
  }

  void addMachineDevices() {
    for (const auto& device : kMachineDevices) ASSERT_NO_FATAL_FAILURE(addDevice(device));
  }

  void setHeadsetProperty(const char* name, GVariant* value) {
    mockCall(kHeadsetPath, "org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", UPowerPowerReport::kDeviceInterface, name, value));
  }

  std::string python_;
  BusNameServer upower_;
  bool upowerRunning_ = false;
  fakes::RecordingLogSink log_;
  UPowerPowerReport source_{log_};
};

// The sources of `report`; empty when there is none or it is text.
PowerSourceList sourcesOf(const std::optional<PowerReport>& report) {
  if (!report) return {};
  const auto* sources = std::get_if<PowerSourceList>(&*report);
  return sources != nullptr ? *sources : PowerSourceList{};
}

// The source the headset's device became: the one at its place in kMachineDevices.
std::optional<PowerSource> headsetSource(const std::optional<PowerReport>& report) {
  const PowerSourceList sources = sourcesOf(report);
  if (sources.size() != 2) return std::nullopt;
  return sources[1];
}

TEST_F(UPowerPowerReportTest, ReportListsPresentDevicesOtherThanTheComputersSupply) {
  startUPower();
  addMachineDevices();

  const auto report = source_.report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(sourcesOf(report), kMachineSources);
  EXPECT_EQ(BatteryMonitor::readingOf(sourcesOf(report), "Jabra"),
            (BatteryMonitor::Reading{29, false}));
  EXPECT_TRUE(log_.lines.empty()) << "UPower there from the start is not news";
}

TEST_F(UPowerPowerReportTest, StateAndPercentageBecomeTheSourcesFigures) {
  struct Case {
    const char* name;
    guint32 state;
    double percentage;
    std::int64_t percent;
    State sourceState;
    BatteryMonitor::Reading reading;
  } cases[] = {
      {"charging", 1, 55.0, 55, State::charging, {55, true}},
      {"discharging", 2, 29.4, 29, State::discharging, {29, false}},
      {"empty", 3, 0.4, 0, State::unknown, {0, false}},
      {"fully charged", 4, 100.0, 100, State::charged, {100, true}},
      {"pending charge", 5, 99.5, 100, State::acAttached, {100, true}},
      {"pending discharge", 6, 80.0, 80, State::unknown, {80, false}},
      {"unknown", 0, 42.0, 42, State::unknown, {42, false}},
  };
  startUPower();
  addMachineDevices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setHeadsetProperty("State", g_variant_new_uint32(c.state));
    setHeadsetProperty("Percentage", g_variant_new_double(c.percentage));
    const auto report = source_.report();
    EXPECT_EQ(headsetSource(report), (PowerSource{"Jabra Speak2 75", c.percent, c.sourceState}));
    EXPECT_EQ(BatteryMonitor::readingOf(sourcesOf(report), "Jabra"), c.reading);
  }
}

TEST_F(UPowerPowerReportTest, DevicesAreNamedByVendorAndModel) {
  struct Case {
    Device device;
    const char* name;
  } cases[] = {
      {{"headset_model_only",
        "{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': <'Jabra "
        "Evolve2 65'>, 'Vendor': <''>, 'Percentage': <50.0>}"},
       "Jabra Evolve2 65"},
      {{"headset_vendor_and_model",
        "{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': "
        "<'Speak2 75'>, 'Vendor': <'Jabra'>, 'Percentage': <50.0>}"},
       "Jabra Speak2 75"},
      {{"headset_vendor_in_model",
        "{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': <'Jabra "
        "Link 380'>, 'Vendor': <'Jabra'>, 'Percentage': <50.0>}"},
       "Jabra Link 380"},
      {{"mouse_vendor_only",
        "{'Type': <uint32 5>, 'IsPresent': <true>, 'Model': <''>, "
        "'Vendor': <'Logitech'>, 'Percentage': <50.0>}"},
       "Logitech"},
      {{"keyboard_unnamed",
        "{'Type': <uint32 6>, 'IsPresent': <true>, 'NativePath': "
        "<'hid-00:1f:20:aa:bb:cc-battery'>, 'Percentage': <50.0>}"},
       "hid-00:1f:20:aa:bb:cc-battery"},
      {{"phone_nameless", "{'Type': <uint32 8>, 'IsPresent': <true>, 'Percentage': <50.0>}"},
       "phone_nameless"},
      {{"headset_two_line_name",
        "{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': "
        "<'Jabra\\nSpeak2 75'>, 'Percentage': <50.0>}"},
       "Jabra\nSpeak2 75"},
  };
  startUPower();
  PowerSourceList expected;
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(addDevice(c.device));
    expected.push_back({c.name, 50, State::unknown});
  }
  EXPECT_EQ(sourcesOf(source_.report()), expected);
}

TEST_F(UPowerPowerReportTest, NamesThatLookLikeReadingsLeaveTheFiguresAlone) {
  // Each a headset at 80 %, charging, named to pass for another reading in a report line.
  const char* const names[] = {
      "Jabra Speak2 75 5%; discharging",
      "Jabra Speak2 75\\t\\n7%; discharging",
      "Jabra Speak2 75 (id=/org/freedesktop/UPower/devices/x)\\t5%; discharging; present: true",
      "Jabra\\n-Jabra (id=1)\\t5%; discharging",
  };
  startUPower();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string properties =
        std::string("{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': <'") + name +
        "'>, 'Percentage': <80.0>, 'State': <uint32 1>}";
    ASSERT_NO_FATAL_FAILURE(addDevice({"headset_hostile", properties.c_str()}));
    const auto report = source_.report();
    EXPECT_EQ(BatteryMonitor::readingOf(sourcesOf(report), "Jabra"),
              (BatteryMonitor::Reading{80, true}));
    mockCall(UPowerPowerReport::kObjectPath, "org.freedesktop.DBus.Mock", "RemoveObject",
             g_variant_new("(o)", (std::string(kDevices) + "headset_hostile").c_str()));
  }
}

TEST_F(UPowerPowerReportTest, ReportsFromSeveralThreadsAtOnceAgree) {
  startUPower();
  addMachineDevices();
  std::vector<std::optional<PowerReport>> reports(4);
  std::vector<std::thread> threads;
  threads.reserve(reports.size());
  for (auto& report : reports) {
    threads.emplace_back([this, &report] { report = source_.report(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& report : reports) EXPECT_EQ(sourcesOf(report), kMachineSources);
}

constexpr std::string_view kNoUPower =
    "No UPower: the headset's battery cannot be read, so there is no battery row or low-battery "
    "warning (";
constexpr std::string_view kNoSystemBus =
    "No system bus: the headset's battery cannot be read, so there is no battery row or "
    "low-battery warning (";
constexpr std::string_view kUPowerConnected = "UPower connected: the headset's battery is read";

// Whether `messages` start with `starts`, one for one.
::testing::AssertionResult saidInOrder(const std::vector<std::string>& messages,
                                       const std::vector<std::string_view>& starts) {
  bool same = messages.size() == starts.size();
  for (std::size_t i = 0; same && i < starts.size(); ++i) same = messages[i].starts_with(starts[i]);
  if (same) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "said:";
  for (const auto& m : messages) failure << "\n  " << m;
  return failure;
}

TEST_F(UPowerPowerReportTest, NoReportOnceUPowerHasQuitSaidOnceUntilItComesBack) {
  startUPower();
  addMachineDevices();
  ASSERT_EQ(sourcesOf(source_.report()), kMachineSources);
  stopUPower();
  EXPECT_EQ(source_.report(), std::nullopt);
  EXPECT_EQ(source_.report(), std::nullopt);
  EXPECT_TRUE(saidInOrder(log_.messages("battery"), {kNoUPower}));
  // And a report again when it comes back, over the same connection.
  startUPower();
  EXPECT_EQ(source_.report(), std::optional(PowerReport(PowerSourceList{})));
  EXPECT_EQ(source_.report(), std::optional(PowerReport(PowerSourceList{})));
  EXPECT_TRUE(saidInOrder(log_.messages("battery"), {kNoUPower, kUPowerConnected}));
}

TEST_F(UPowerPowerReportTest, NoReportWithoutUPowerOrWithoutASystemBus) {
  EXPECT_EQ(source_.report(), std::nullopt) << "no UPower on the bus";
  EXPECT_TRUE(saidInOrder(log_.messages("battery"), {kNoUPower}));

  const std::string address = bus().address();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus().dir() + "/no-such-bus").c_str(), 1);
  fakes::RecordingLogSink log;
  UPowerPowerReport withoutBus(log);
  EXPECT_EQ(withoutBus.report(), std::nullopt) << "no system bus";
  EXPECT_EQ(withoutBus.report(), std::nullopt) << "no system bus";
  EXPECT_TRUE(saidInOrder(log.messages("battery"), {kNoSystemBus}));

  // The bus appears, UPower later still.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_EQ(withoutBus.report(), std::nullopt) << "no UPower on the bus";
  startUPower();
  EXPECT_TRUE(withoutBus.report().has_value());
  EXPECT_TRUE(saidInOrder(log.messages("battery"), {kNoSystemBus, kNoUPower, kUPowerConnected}));
}

TEST_F(UPowerPowerReportTest, WithoutPmsetTheFactoryReportsFromUPower) {
  if (std::filesystem::exists(PmsetPowerReport::kExecutable)) {
    GTEST_SKIP() << PmsetPowerReport::kExecutable << " exists here";
  }
  startUPower();
  addMachineDevices();
  fakes::FakeProcessLauncher launcher;
  launcher.script(PmsetPowerReport::kExecutable,
                  fakes::FakeProcessLauncher::Script::output("-Jabra (id=1)\t1%; charging\n"));
  const auto source = makePowerReportSource(launcher, log_);
  EXPECT_EQ(sourcesOf(source->report()), kMachineSources);
  EXPECT_TRUE(launcher.calls().empty());
}

TEST_F(UPowerPowerReportTest, BatteryMonitorReadsTheHeadsetFromUPower) {
  startUPower();
  addMachineDevices();
  GlibMainQueue mainQueue;
  GlibBackgroundExecutor background;
  fakes::RecordingLogSink log;
  Services services;
  services.mainQueue = &mainQueue;
  services.background = &background;
  services.powerReport = &source_;
  services.logSink = &log;

  BatteryMonitor monitor(services, "Jabra");
  ASSERT_TRUE(runUntil([&] { return monitor.level().has_value(); }));
  EXPECT_EQ(monitor.level(), 29);
  EXPECT_FALSE(monitor.isCharging());

  setHeadsetProperty("State", g_variant_new_uint32(4));
  setHeadsetProperty("Percentage", g_variant_new_double(100.0));
  bool refreshed = false;
  monitor.refresh([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  EXPECT_EQ(monitor.level(), 100);
  EXPECT_TRUE(monitor.isCharging());
}

}  // namespace
}  // namespace hushwick::linux_platform
