// SPDX-License-Identifier: MIT
// The tray program end to end when services it leans on are missing or lie: it starts without
// UPower, the system bus, the notification server or the sound server and says so once, and
// says so again when the service turns up; a UPower device named like a reading shows its real
// level; a hang-up ends it as cleanly as SIGTERM, the session bus lost ends it with an error; a
// second copy has the running one show itself, and a stranger holding the program's bus name is
// named; without a tray it tells the user how to get its icon, once per login. No browser is
// needed here: the desktop runs without one, which keeps these runs short.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hushwick_desktop.h"
#include "linux/system/glib_glue.h"
#include "private_bus.h"
#include "private_desktop_environment.h"
#include "spawned_program.h"

namespace hushwick::test_support {
namespace {

using linux_platform::GErrorSlot;
using linux_platform::GVariantPtr;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kInstanceName = "io.hushwick.Hushwick";

constexpr const char* kLogPrefix = "hushwick[";
constexpr std::uint32_t kCharging = 1;

// The desktop without a browser: registered before any test runs.
DesktopEnvironment* const environment = dynamic_cast<DesktopEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment(nullptr)));

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `name` has an owner on the desktop's session bus.
bool nameHasOwner(const std::string& name) {
  const GVariantPtr owned(g_dbus_connection_call_sync(
      environment->desktop().session().sessionConnection(), "org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr));
  gboolean hasOwner = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &hasOwner);
  return hasOwner != FALSE;
}

// Each test begins with every service up, the headset plugged in and live, no call, no battery,
// no login item and the program not running.
class MissingServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!environment->missing().empty()) {
      GTEST_SKIP() << environment->missing() << " is not installed";
    }
    ASSERT_TRUE(environment->failure().empty()) << environment->failure();
    if (!desktop().soundServer().running()) {
      ASSERT_EQ(desktop().soundServer().start(), "");
    }
    ASSERT_EQ(desktop().startNotificationServer(), "");
    ASSERT_EQ(desktop().startUPower(), "");
    desktop().endCall();
    ASSERT_TRUE(desktop().plugInHeadset());
    ASSERT_TRUE(desktop().pressUnmute());
    desktop().removeHeadsetBattery();
    std::filesystem::remove(desktop().autostartEntry());
  }

  void TearDown() override {
    if (!environment->missing().empty()) return;
    if (launched_ && desktop().hushwick().running()) {
      EXPECT_EQ(desktop().stopHushwick(SIGTERM), std::optional(0))
          << "hushwick did not end cleanly on SIGTERM";
    }
    if (launched_) {
      for (const auto& line : linesOf(desktop().hushwickLog())) {
        EXPECT_TRUE(line.starts_with(kLogPrefix)) << "not one of the program's lines: " << line;
      }
    }
    if (HasFailure()) std::cout << "hushwick's log:\n" << desktop().hushwickLog() << std::flush;
    std::filesystem::remove(desktop().autostartEntry());
  }

  static HushwickDesktop& desktop() { return environment->desktop(); }

  ::testing::AssertionResult launch() {
    const std::string failure = desktop().startHushwick();
    if (!failure.empty()) return ::testing::AssertionFailure() << failure;
    launched_ = true;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult menuBecomes(const std::function<bool(const Labels&)>& done) {
    if (desktop().waitForMenu(done)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the menu reads:" << printed(desktop().menuLabels());
  }
  ::testing::AssertionResult batteryRowBecomes(const std::string& row) {
    return menuBecomes([&](const Labels& rows) { return rows.size() > 1 && rows[1] == row; });
  }

  // The lines of `category` that start with `start`.
  static std::size_t linesStartingWith(const std::string& category, const std::string& start) {
    const auto lines = desktop().hushwickLogLines(category);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
  }
  static ::testing::AssertionResult logSays(const std::string& category, const std::string& start) {
    if (desktop().waitUntil([&] { return linesStartingWith(category, start) > 0; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no \"" << start << "\" in [" << category << "]";
  }

  // The headset's battery as UPower lists it, under a name of the test's choosing, in the place
  // of the one the desktop adds (so that the next test's start removes it too).
  static bool addNamedHeadsetBattery(const std::string& model, double percentage,
                                     std::uint32_t state) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "Type", g_variant_new_uint32(17));
    g_variant_builder_add(&properties, "{sv}", "PowerSupply", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&properties, "{sv}", "IsPresent", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&properties, "{sv}", "Vendor", g_variant_new_string(""));
    g_variant_builder_add(&properties, "{sv}", "Model", g_variant_new_string(model.c_str()));
    g_variant_builder_add(&properties, "{sv}", "Percentage", g_variant_new_double(percentage));
    g_variant_builder_add(&properties, "{sv}", "State", g_variant_new_uint32(state));
    return desktop().addHeadsetBattery(g_variant_builder_end(&properties));
  }

 private:
  bool launched_ = false;
};

TEST_F(MissingServicesTest, UPowerDevicesNamedLikeReadingsShowTheirRealLevel) {
  // Each a headset whose real figures differ from those its name spells out.
  const struct {
    const char* model;
    double percentage;
    std::uint32_t state;
    const char* row;
  } devices[] = {
      {"Jabra Speak2 75 5%; discharging", 80.0, kCharging, "Battery: 80% (charging)"},
      {"Jabra Speak2 75\t\n7%; discharging", 64.0, kCharging, "Battery: 64% (charging)"},
      {"Jabra Speak2 75 (id=1)\t100%; charged", 41.0, kDischarging, "Battery: 41%"},
  };
  ASSERT_TRUE(addNamedHeadsetBattery(devices[0].model, devices[0].percentage, devices[0].state));
  ASSERT_TRUE(launch());
  for (const auto& device : devices) {
    SCOPED_TRACE(device.model);
    ASSERT_TRUE(addNamedHeadsetBattery(device.model, device.percentage, device.state));
    // A call start reads the battery afresh.
    ASSERT_TRUE(desktop().startCall());
    EXPECT_TRUE(batteryRowBecomes(device.row));
    desktop().endCall();
    ASSERT_TRUE(menuBecomes(
        [](const Labels& rows) { return !rows.empty() && rows[0] == "Not on a call"; }));
  }
  // None of those readings was low and discharging: no warning was noted.
  EXPECT_EQ(linesStartingWith("coordinator", "Call started"), 0U);
}

// A service taken away before the start and brought back while the program runs.
struct Missing {
  const char* name;
  std::function<void(HushwickDesktop&)> takeAway;
  std::function<std::string(HushwickDesktop&)> bringBack;  // empty on success
  const char* category;
  const char* missingLine;                      // how the line saying it is missing starts
  const char* arrivalLine;                      // how the line saying it is there starts
  std::function<void(HushwickDesktop&)> nudge;  // what makes the program look for it again
};

void PrintTo(const Missing& missing, std::ostream* os) { *os << missing.name; }

class MissingServiceAtStartTest : public MissingServicesTest,
                                  public ::testing::WithParamInterface<Missing> {};

TEST_P(MissingServiceAtStartTest, IsSaidOnceThenItsArrivalOnce) {
  const Missing& missing = GetParam();
  missing.takeAway(desktop());
  ASSERT_TRUE(launch());
  EXPECT_TRUE(logSays(missing.category, missing.missingLine));

  ASSERT_EQ(missing.bringBack(desktop()), "");
  if (missing.nudge) missing.nudge(desktop());
  EXPECT_TRUE(logSays(missing.category, missing.arrivalLine));
  EXPECT_EQ(linesStartingWith(missing.category, missing.missingLine), 1U);
  EXPECT_EQ(linesStartingWith(missing.category, missing.arrivalLine), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    , MissingServiceAtStartTest,
    ::testing::Values(
        Missing{"UPower", [](HushwickDesktop& d) { d.stopUPower(); },
                [](HushwickDesktop& d) { return d.startUPower(); }, "battery",
                "No UPower: the headset's battery cannot be read, so there is no battery row or "
                "low-battery warning (",
                "UPower connected: the headset's battery is read",
                // The next reading is a call start's (or a minute's wait).
                [](HushwickDesktop& d) { d.startCall(); }},
        Missing{"NotificationServer", [](HushwickDesktop& d) { d.stopNotificationServer(); },
                [](HushwickDesktop& d) { return d.startNotificationServer(); }, "notify",
                "No notification server: low-battery warnings cannot be shown",
                "Notification server connected", nullptr},
        Missing{"SoundServer", [](HushwickDesktop& d) { d.soundServer().kill(); },
                [](HushwickDesktop& d) { return d.soundServer().start(); }, "audio",
                "No sound server (", "Sound server connected at ", nullptr}),
    [](const ::testing::TestParamInfo<Missing>& param) { return std::string(param.param.name); });

TEST_F(MissingServicesTest, WithoutASystemBusTheBatteryIsSaidToBeUnreadable) {
  const char* inherited = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(inherited, nullptr) << "the desktop sets the system bus's address";
  const std::string address = inherited;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + desktop().dir() + "/no-system-bus").c_str(), 1);
  const bool launched = launch();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  ASSERT_TRUE(launched);
  EXPECT_TRUE(logSays("battery",
                      "No system bus: the headset's battery cannot be read, so there is no "
                      "battery row or low-battery warning ("));
  // The rest of the program runs: the headset is followed.
  EXPECT_TRUE(
      menuBecomes([](const Labels& rows) { return !rows.empty() && rows[0] == "Not on a call"; }));
}

TEST_F(MissingServicesTest, AHangUpEndsTheProgramAsSigtermDoes) {
  ASSERT_TRUE(launch());
  // A login item, to see that ending leaves it alone.
  ASSERT_TRUE(desktop().activateRow("Launch at login"));
  ASSERT_TRUE(
      desktop().waitUntil([] { return std::filesystem::exists(desktop().autostartEntry()); }));
  const std::string entry = readFile(desktop().autostartEntry());
  ASSERT_FALSE(desktop().tray().registrations().empty());
  const std::string itemName =
      "org.kde.StatusNotifierItem-" + std::to_string(desktop().hushwick().pid()) + "-1";
  ASSERT_TRUE(desktop().waitUntil([&] { return nameHasOwner(itemName); }));

  EXPECT_EQ(desktop().stopHushwick(SIGHUP), std::optional(0));

  EXPECT_EQ(readFile(desktop().autostartEntry()), entry) << "the autostart entry changed";
  GErrorSlot error;
  const GVariantPtr owned(g_dbus_connection_call_sync(
      desktop().session().sessionConnection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", itemName.c_str()),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  ASSERT_TRUE(owned) << error.message();
  gboolean hasOwner = TRUE;
  g_variant_get(owned.get(), "(b)", &hasOwner);
  EXPECT_FALSE(hasOwner) << itemName << " is still owned";
}

// Started from the applications menu while it runs: the second copy has the running one say
// where it is, and ends without a second icon.
TEST_F(MissingServicesTest, ASecondCopyHasTheRunningOneSayItIsInTheTrayAndEnds) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(desktop().clearNotifications());
  const auto registrations = desktop().tray().registrations().size();
  SpawnedProgram second;
  ASSERT_TRUE(second.start({HUSHWICK_PROGRAM}, desktop().dir() + "/second-copy.log"));
  EXPECT_EQ(second.waitForExit(steady_clock::now() + seconds(10)), std::optional(0))
      << readFile(desktop().dir() + "/second-copy.log");
  EXPECT_TRUE(desktop().waitUntil([] {
    const auto shown = desktop().notifications();
    return std::any_of(shown.begin(), shown.end(), [](const auto& n) {
      return n.summary == "Hushwick is already running — its icon is in the tray";
    });
  }));
  EXPECT_TRUE(desktop().hushwick().running());
  EXPECT_EQ(desktop().tray().registrations().size(), registrations) << "a second icon";
}

// Another program holds the name: hushwick says which, and ends with an error rather than
// taking it for itself; the check names it too.
TEST_F(MissingServicesTest, AStrangerHoldingTheNameIsNamedAndHushwickEndsWithAnError) {
  GDBusConnection* session = desktop().session().sessionConnection();
  const auto requestName = [&](const char* method, GVariant* parameters) {
    return GVariantPtr(g_dbus_connection_call_sync(
        session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  };
  // This test process is the stranger.
  ASSERT_TRUE(requestName("RequestName", g_variant_new("(su)", kInstanceName, 4U)));
  std::string comm = readFile("/proc/self/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  const std::string said = std::string(kInstanceName) + " is held by process " +
                           std::to_string(getpid()) + " (" + comm + "), not by Hushwick";

  SpawnedProgram copy;
  const std::string log = desktop().dir() + "/name-taken.log";
  ASSERT_TRUE(copy.start({HUSHWICK_PROGRAM}, log));
  const auto status = copy.waitForExit(steady_clock::now() + seconds(10));
  const auto check = runCommand({HUSHWICK_PROGRAM, "--check"});
  requestName("ReleaseName", g_variant_new("(s)", kInstanceName));

  ASSERT_TRUE(status.has_value()) << "still running:\n" << readFile(log);
  EXPECT_NE(*status, 0);
  EXPECT_NE(readFile(log).find(said), std::string::npos) << readFile(log);
  EXPECT_NE(check.output.find("Hushwick instance: problem — " + said), std::string::npos)
      << check.output;
  EXPECT_NE(check.exitStatus, 0);
}

// The session bus goes away: when the session is not ending (no hang-up or SIGTERM comes with
// it) the program says so and ends with an error; when it is, the program ends as it does at
// any session's end. Each on a bus of the test's own, so that the desktop's stays up for the
// other tests.
TEST_F(MissingServicesTest, TheSessionBusLostIsSaidAndEndsWithAnErrorUnlessTheSessionEnds) {
  const struct Case {
    const char* name;
    bool sessionEnds;
    int status;
  } cases[] = {{"the bus alone goes", false, 1}, {"the session ends", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBus bus;
    ASSERT_EQ(bus.start(), "");
    const std::string inherited = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    SpawnedProgram program;
    const std::string log = desktop().dir() + "/bus-lost-" + std::to_string(c.status) + ".log";
    const bool started = program.start({HUSHWICK_PROGRAM}, log);
    setenv("DBUS_SESSION_BUS_ADDRESS", inherited.c_str(), 1);
    ASSERT_TRUE(started);
    // Started and running its main loop: the permission request (which finds no notification
    // server on this bus) has been answered.
    ASSERT_TRUE(desktop().waitUntil([&] {
      return readFile(log).find("hushwick[notify] Notification permission granted=") !=
             std::string::npos;
    })) << readFile(log);

    bus.stop();
    // As long to end as to give up on the bus: a sanitized build on a loaded machine has taken
    // more than the usual five seconds to wind down.
    const auto status = c.sessionEnds ? program.stop(SIGTERM, seconds(10))
                                      : program.waitForExit(steady_clock::now() + seconds(10));
    EXPECT_EQ(status, std::optional(c.status)) << readFile(log);
    EXPECT_NE(readFile(log).find("hushwick[app] The session bus went away ("), std::string::npos)
        << readFile(log);
  }
}

// A desktop without any tray (GNOME without its tray extension): a few seconds after start-up
// the user is told how to get the icon, once per login however often the program starts, and
// the headset goes on being followed.
TEST_F(MissingServicesTest, WithoutATrayTheUserIsToldOncePerLoginHowToGetTheIcon) {
  ASSERT_TRUE(desktop().clearNotifications());
  desktop().tray().stop();
  // The tests after this one find their tray again, whatever becomes of this one.
  struct TrayBack {
    TrayBack(const TrayBack&) = delete;
    TrayBack& operator=(const TrayBack&) = delete;
    TrayBack() = default;
    ~TrayBack() { desktop().tray().start(desktop().session().sessionBusAddress()); }
  } trayBack;
  ASSERT_TRUE(desktop().waitUntil([] { return !nameHasOwner(TrayHost::kWatcherName); }));
  const auto told = [] {
    int count = 0;
    for (const auto& n : desktop().notifications()) {
      if (n.summary == "Hushwick is running without its icon") {
        ++count;
        EXPECT_NE(n.body.find("gnome-shell-extension-appindicator"), std::string::npos) << n.body;
        EXPECT_NE(n.body.find("keeps Teams in step"), std::string::npos) << n.body;
      }
    }
    return count;
  };
  int starts = 0;
  for (const char* start : {"the first start", "a second start in the same login"}) {
    SCOPED_TRACE(start);
    const std::string logPath =
        desktop().dir() + "/hushwick-no-tray-" + std::to_string(++starts) + ".log";
    const auto saidNoTray = [&] {
      return readFile(logPath).find("hushwick[tray] No tray to show the icon in") !=
             std::string::npos;
    };
    SpawnedProgram program;
    ASSERT_TRUE(program.start({HUSHWICK_PROGRAM}, logPath));
    ASSERT_TRUE(desktop().waitUntil(saidNoTray, seconds(15))) << readFile(logPath);
    EXPECT_TRUE(desktop().waitUntil([&] { return told() == 1; })) << told() << " notices";
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.stop(SIGTERM), std::optional(0)) << readFile(logPath);
    for (const auto& line : linesOf(readFile(logPath))) {
      EXPECT_TRUE(line.starts_with(kLogPrefix)) << "not one of the program's lines: " << line;
    }
  }
}

}  // namespace
}  // namespace hushwick::test_support
