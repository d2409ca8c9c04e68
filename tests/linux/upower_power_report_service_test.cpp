// SPDX-License-Identifier: MIT
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "fakes/recording_log_sink.h"
#include "glib_test_support.h"
#include "headset/battery_monitor.h"
#include "linux/power/upower_power_report.h"
#include "linux/system/glib_background_executor.h"
#include "linux/system/glib_glue.h"
#include "linux/system/glib_main_queue.h"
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

  // A device UPower has but has not announced.
  void addUnannouncedDevice(const Device& device) {
    const std::string path = std::string(kDevices) + device.name;
    mockCall(UPowerPowerReport::kObjectPath, "org.freedesktop.DBus.Mock", "AddObject",
             g_variant_new_parsed("(%o, %s, %@a{sv}, @a(ssss) [])", path.c_str(),
                                  UPowerPowerReport::kDeviceInterface,
                                  g_variant_new_parsed(device.properties)));
  }

  // A device as UPower adds one: its object, then DeviceAdded.
  void addDevice(const Device& device) {
    ASSERT_NO_FATAL_FAILURE(addUnannouncedDevice(device));
    const std::string path = std::string(kDevices) + device.name;
    mockCall(UPowerPowerReport::kObjectPath, "org.freedesktop.DBus.Mock", "EmitSignal",
             g_variant_new_parsed("(%s, 'DeviceAdded', 'o', [<%o>])", UPowerPowerReport::kInterface,
                                  path.c_str()));
  }

  // The template's removal: the object goes, then DeviceRemoved.
  void removeDevice(const std::string& path) {
    mockCall(UPowerPowerReport::kObjectPath, "org.freedesktop.DBus.Mock", "RemoveDevice",
             g_variant_new("(o)", path.c_str()));
  }

  void addMachineDevices() {
    for (const auto& device : kMachineDevices) ASSERT_NO_FATAL_FAILURE(addDevice(device));
  }

  void setHeadsetProperty(const char* name, GVariant* value) {
    mockCall(kHeadsetPath, "org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", UPowerPowerReport::kDeviceInterface, name, value));
  }

  // The report under test, made on first use: whatever the test set up before is there from
  // its start.
  UPowerPowerReport& source() {
    if (!source_) source_ = std::make_unique<UPowerPowerReport>(log_);
    return *source_;
  }

  std::string python_;
  BusNameServer upower_;
  bool upowerRunning_ = false;
  fakes::RecordingLogSink log_;
  std::unique_ptr<UPowerPowerReport> source_;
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

std::string printed(const std::optional<PowerReport>& report) {
  if (!report) return "no report";
  std::string out;
  for (const auto& source : sourcesOf(report)) {
    out += "\n  " + source.name + " " + std::to_string(source.percent) + "% state " +
           std::to_string(static_cast<int>(source.state));
  }
  return out.empty() ? "an empty report" : out;
}

// The report follows UPower's signals as the main loop delivers them: a change is seen once its
// signal has arrived, a moment after the mock's call returns. Runs the main context until the
// report holds `done`.
::testing::AssertionResult reportBecomes(
    UPowerPowerReport& source, const std::function<bool(const std::optional<PowerReport>&)>& done) {
  std::optional<PowerReport> report;
  if (runUntil([&] { return done(report = source.report()); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the report reads: " << printed(report);
}

::testing::AssertionResult reportBecomes(UPowerPowerReport& source,
                                         const std::optional<PowerReport>& expected) {
  return reportBecomes(source, [&](const std::optional<PowerReport>& r) { return r == expected; });
}

TEST_F(UPowerPowerReportTest, ReportListsPresentDevicesOtherThanTheComputersSupply) {
  startUPower();
  addMachineDevices();

  const auto report = source().report();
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
    const PowerSource expected{"Jabra Speak2 75", c.percent, c.sourceState};
    EXPECT_TRUE(reportBecomes(source(), [&](const std::optional<PowerReport>& report) {
      return headsetSource(report) == expected;
    }));
    EXPECT_EQ(BatteryMonitor::readingOf(sourcesOf(source().report()), "Jabra"), c.reading);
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
  EXPECT_EQ(sourcesOf(source().report()), expected);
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
    std::optional<PowerReport> report;
    ASSERT_TRUE(reportBecomes(source(), [&](const std::optional<PowerReport>& r) {
      report = r;
      return sourcesOf(r).size() == 1;
    }));
    EXPECT_EQ(BatteryMonitor::readingOf(sourcesOf(report), "Jabra"),
              (BatteryMonitor::Reading{80, true}));
    ASSERT_NO_FATAL_FAILURE(removeDevice(std::string(kDevices) + "headset_hostile"));
    ASSERT_TRUE(reportBecomes(source(), PowerReport(PowerSourceList{})));
  }
}

// The program's first readings come on background threads right at start-up, before anything
// has been read: they wait for the first read, which the main loop brings.
TEST_F(UPowerPowerReportTest, ReportsFromSeveralThreadsAtOnceAgree) {
  startUPower();
  addMachineDevices();
  UPowerPowerReport& fresh = source();
  std::vector<std::optional<PowerReport>> reports(4);
  std::atomic<std::size_t> finished = 0;
  std::vector<std::thread> threads;
  threads.reserve(reports.size());
  for (auto& report : reports) {
    threads.emplace_back([&fresh, &report, &finished] {
      report = fresh.report();
      ++finished;
    });
  }
  EXPECT_TRUE(runUntil([&] { return finished == reports.size(); }));
  for (auto& thread : threads) thread.join();
  for (const auto& report : reports) EXPECT_EQ(sourcesOf(report), kMachineSources);
}

// After the first read, UPower's signals keep the report current: a report asks nothing.
TEST_F(UPowerPowerReportTest, ALevelChangeIsSeenByTheNextReportWithoutAMessage) {
  startUPower();
  addMachineDevices();
  ASSERT_EQ(sourcesOf(source().report()), kMachineSources);
  const std::uint64_t sent = source().messagesSent();
  ASSERT_GT(sent, 0U) << "the subscriptions and the first read are counted";

  // The template's own setter, which announces each property it sets with PropertiesChanged.
  mockCall(UPowerPowerReport::kObjectPath, "org.freedesktop.DBus.Mock", "SetDeviceProperties",
           g_variant_new_parsed("(%o, {'Percentage': <12.4>, 'State': <uint32 1>})", kHeadsetPath));
  EXPECT_TRUE(reportBecomes(source(), [](const std::optional<PowerReport>& report) {
    return headsetSource(report) == PowerSource{"Jabra Speak2 75", 12, State::charging};
  }));
  EXPECT_EQ(BatteryMonitor::readingOf(sourcesOf(source().report()), "Jabra"),
            (BatteryMonitor::Reading{12, true}));
  EXPECT_EQ(source().messagesSent(), sent);
}

TEST_F(UPowerPowerReportTest, DevicesAddedAndRemovedLaterAreFollowed) {
  startUPower();
  addMachineDevices();
  ASSERT_EQ(sourcesOf(source().report()), kMachineSources);

  ASSERT_NO_FATAL_FAILURE(
      addDevice({"headset_later",
                 "{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': <'Jabra Evolve2 65'>,"
                 " 'Percentage': <64.0>, 'State': <uint32 2>}"}));
  PowerSourceList withLater = kMachineSources;
  withLater.push_back({"Jabra Evolve2 65", 64, State::discharging});
  EXPECT_TRUE(reportBecomes(source(), PowerReport(withLater))) << "listed last, as UPower does";

  const std::uint64_t sent = source().messagesSent();
  ASSERT_NO_FATAL_FAILURE(removeDevice(kHeadsetPath));
  EXPECT_TRUE(
      reportBecomes(source(), PowerReport(PowerSourceList{kMachineSources[0], withLater[2]})));
  EXPECT_EQ(source().messagesSent(), sent) << "a removal is taken from its signal alone";
}

TEST_F(UPowerPowerReportTest, ARestartedUPowerIsReadAfreshAndFollowed) {
  startUPower();
  addMachineDevices();
  ASSERT_EQ(sourcesOf(source().report()), kMachineSources);

  stopUPower();
  EXPECT_TRUE(reportBecomes(source(), std::nullopt));
  startUPower();
  EXPECT_TRUE(reportBecomes(source(), PowerReport(PowerSourceList{})))
      << "the new UPower's list, nothing of the old one's";
  ASSERT_NO_FATAL_FAILURE(addDevice(kMachineDevices[2]));
  EXPECT_TRUE(reportBecomes(source(), PowerReport(PowerSourceList{kMachineSources[1]})));
  // The new UPower's signals are heard.
  setHeadsetProperty("Percentage", g_variant_new_double(55.0));
  EXPECT_TRUE(reportBecomes(
      source(), PowerReport(PowerSourceList{{"Jabra Speak2 75", 55, State::discharging}})));
}

// Changes that do not carry all the report needs have the device read from UPower.
TEST_F(UPowerPowerReportTest, ChangesWithoutTheFiguresHaveTheDeviceRead) {
  startUPower();
  addMachineDevices();
  ASSERT_EQ(sourcesOf(source().report()), kMachineSources);

  // A device UPower never announced: its first change has it read whole, name and all.
  ASSERT_NO_FATAL_FAILURE(addUnannouncedDevice(
      {"headset_unannounced",
       "{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': <'Jabra Evolve2 85'>,"
       " 'Percentage': <70.0>, 'State': <uint32 1>}"}));
  mockCall((std::string(kDevices) + "headset_unannounced").c_str(),
           "org.freedesktop.DBus.Properties", "Set",
           g_variant_new("(ssv)", UPowerPowerReport::kDeviceInterface, "Percentage",
                         g_variant_new_double(71.0)));
  PowerSourceList expected = kMachineSources;
  expected.push_back({"Jabra Evolve2 85", 71, State::charging});
  EXPECT_TRUE(reportBecomes(source(), PowerReport(expected)));

  // The headset's level changed without a word (its object made again), then said to have
  // changed without its value.
  mockCall(UPowerPowerReport::kObjectPath, "org.freedesktop.DBus.Mock", "RemoveObject",
           g_variant_new("(o)", kHeadsetPath));
  ASSERT_NO_FATAL_FAILURE(addUnannouncedDevice(
      {"headset_dev_00_1B_66_AA_BB_CC",
       "{'Type': <uint32 17>, 'IsPresent': <true>, 'Model': <'Jabra Speak2 75'>,"
       " 'Percentage': <8.0>, 'State': <uint32 2>}"}));
  mockCall(kHeadsetPath, "org.freedesktop.DBus.Mock", "EmitSignal",
           g_variant_new_parsed("('org.freedesktop.DBus.Properties', 'PropertiesChanged',"
                                " 'sa{sv}as', [<%s>, <@a{sv} {}>, <['Percentage']>])",
                                UPowerPowerReport::kDeviceInterface));
  expected[1] = {"Jabra Speak2 75", 8, State::discharging};
  EXPECT_TRUE(reportBecomes(source(), PowerReport(expected)));
}

// Destroyed at any point of its start-up (connecting, subscribing, reading), a report leaves
// nothing behind that reaches it; run under AddressSanitizer.
TEST_F(UPowerPowerReportTest, AReportGoneMidStartUpLeavesNothingToRun) {
  startUPower();
  addMachineDevices();
  // Each step waits for the next thing the context has to do, at most a tick.
  const GlibSource tick = GlibSource::timeout(
      2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  for (const int steps : {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 24}) {
    SCOPED_TRACE(steps);
    fakes::RecordingLogSink log;
    auto gone = std::make_unique<UPowerPowerReport>(log);
    for (int i = 0; i < steps; ++i) g_main_context_iteration(nullptr, TRUE);
    gone.reset();
  }
  // What was under way for them ends here, on the main context.
  EXPECT_EQ(sourcesOf(source().report()), kMachineSources);
  runPending();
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
  ASSERT_EQ(sourcesOf(source().report()), kMachineSources);
  stopUPower();
  EXPECT_TRUE(reportBecomes(source(), std::nullopt));
  EXPECT_EQ(source().report(), std::nullopt);
  EXPECT_TRUE(saidInOrder(log_.messages("battery"), {kNoUPower}));
  // And a report again when it comes back, over the same connection.
  startUPower();
  EXPECT_TRUE(reportBecomes(source(), PowerReport(PowerSourceList{})));
  EXPECT_EQ(source().report(), std::optional(PowerReport(PowerSourceList{})));
  EXPECT_TRUE(saidInOrder(log_.messages("battery"), {kNoUPower, kUPowerConnected}));
}

TEST_F(UPowerPowerReportTest, NoReportWithoutUPowerOrWithoutASystemBus) {
  EXPECT_EQ(source().report(), std::nullopt) << "no UPower on the bus";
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
  EXPECT_TRUE(reportBecomes(withoutBus, PowerReport(PowerSourceList{})));
  EXPECT_TRUE(saidInOrder(log.messages("battery"), {kNoSystemBus, kNoUPower, kUPowerConnected}));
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
  services.powerReport = &source();
  services.logSink = &log;

  BatteryMonitor monitor(services, "Jabra");
  ASSERT_TRUE(runUntil([&] { return monitor.level().has_value(); }));
  EXPECT_EQ(monitor.level(), 29);
  EXPECT_FALSE(monitor.isCharging());

  setHeadsetProperty("State", g_variant_new_uint32(4));
  setHeadsetProperty("Percentage", g_variant_new_double(100.0));
  ASSERT_TRUE(reportBecomes(source(), [](const std::optional<PowerReport>& report) {
    return headsetSource(report) == PowerSource{"Jabra Speak2 75", 100, State::charged};
  }));
  bool refreshed = false;
  monitor.refresh([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  EXPECT_EQ(monitor.level(), 100);
  EXPECT_TRUE(monitor.isCharging());
}

}  // namespace
}  // namespace hushwick::linux_platform
