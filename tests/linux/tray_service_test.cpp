// SPDX-License-Identifier: MIT
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/hushwick_app.h"
#include "fakes/fake_services.h"
#include "glib_test_support.h"
#include "linux/system/glib_glue.h"
#include "linux/system/glib_main_queue.h"
#include "linux/system/system_clock.h"
#include "linux/tray/tray.h"
#include "platform/drawing.h"
#include "platform/services.h"
#include "private_bus.h"
#include "private_bus_environment.h"
#include "tray_host.h"

namespace hushwick::linux_platform {
namespace {

using namespace std::chrono_literals;
using test_support::PrivateBus;
using test_support::PrivateBusEnvironment;
using test_support::TrayHost;
using testing::runPending;
using testing::runUntil;

PrivateBusEnvironment* const sessionBus =
    static_cast<PrivateBusEnvironment*>(::testing::AddGlobalTestEnvironment(
        new PrivateBusEnvironment(PrivateBusEnvironment::Serves::session)));

constexpr AudioObjectID kHeadset = 77;
constexpr const char* kCharging85 =
    "Now drawing from 'AC Power'\n -Jabra Speak2 75 (id=4653155)\t85%; charging; present: true\n";
constexpr const char* kEmpty0 =
    "Now drawing from 'Battery Power'\n -Jabra Speak2 75 (id=4653155)\t0%; discharging; present: "
    "true\n";

// A row as a host shows it, in one line: the label, then what sets it apart.
std::string describe(const TrayHost::MenuItem& item) {
  if (item.type == "separator") return "separator";
  std::string out = item.label;
  if (!item.enabled) out += " [disabled]";
  if (!item.visible) out += " [hidden]";
  if (!item.toggleType.empty()) {
    out += " [" + item.toggleType + " " + std::to_string(item.toggleState) + "]";
  }
  for (const auto& combination : item.shortcut) {
    std::string keys;
    for (const auto& key : combination) keys += (keys.empty() ? "" : "+") + key;
    out += " [" + keys + "]";
  }
  return out;
}

std::vector<std::string> describe(const std::vector<TrayHost::MenuItem>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(describe(row));
  return out;
}

std::vector<std::int32_t> idsOf(const std::vector<TrayHost::MenuItem>& rows) {
  std::vector<std::int32_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::lround(v * 255.0)); }

// A tinted icon as pixmaps: the four sizes, each square, packed A, R, G, B, and solid tint on
// the forehead right of the diamond (70 % across, 20 % down), well clear of every edge, hole
// and the slash.
void expectTintedPixmaps(const std::vector<TrayHost::Pixmap>& pixmaps, const Color& tint) {
  std::set<std::int32_t> sizes;
  for (const auto& p : pixmaps) {
    SCOPED_TRACE("pixmap of " + std::to_string(p.width) + " px");
    sizes.insert(p.width);
    EXPECT_EQ(p.height, p.width);
    ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(p.width) * p.height * 4);
    const auto x = static_cast<std::size_t>(p.width * 70 / 100);
    const auto y = static_cast<std::size_t>(p.height * 20 / 100);
    const std::size_t at = (y * static_cast<std::size_t>(p.width) + x) * 4;
    EXPECT_EQ(p.argb[at], 255);
    EXPECT_NEAR(p.argb[at + 1], channel(tint.r), 1);
    EXPECT_NEAR(p.argb[at + 2], channel(tint.g), 1);
    EXPECT_NEAR(p.argb[at + 3], channel(tint.b), 1);
    // A corner lies outside the mask.
    EXPECT_EQ(p.argb[0], 0);
    // With straight alpha the antialiased edge keeps the tint's colour; premultiplied values
    // would be darker by the coverage. Each rounding of a premultiplied pixel costs up to
    // 255 / (2 × alpha) once unpremultiplied, and where the slash crosses the mask a pixel is
    // composited twice.
    int edgePixels = 0;
    int offColour = 0;
    for (std::size_t i = 0; i < p.argb.size(); i += 4) {
      const int alpha = p.argb[i];
      if (alpha < 16 || alpha == 255) continue;
      ++edgePixels;
      const int allowed = 255 / alpha + 2;
      const bool same = std::abs(p.argb[i + 1] - channel(tint.r)) <= allowed &&
                        std::abs(p.argb[i + 2] - channel(tint.g)) <= allowed &&
                        std::abs(p.argb[i + 3] - channel(tint.b)) <= allowed;
      if (!same) ++offColour;
    }
    EXPECT_GT(edgePixels, 0);
    EXPECT_EQ(offColour, 0) << "of " << edgePixels << " edge pixels";
  }
  EXPECT_EQ(sizes, (std::set<std::int32_t>{18, 22, 24, 36}));
}

void expectTemplate(const TrayHost::Icon& icon) {
  EXPECT_TRUE(endsWith(icon.name, "-symbolic")) << icon.name;
  EXPECT_TRUE(icon.pixmaps.empty());
  ASSERT_FALSE(icon.themePath.empty());
  const std::string svg = readFile(icon.themePath + "/" + icon.name + ".svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos)
      << "no icon file " << icon.name << ".svg in " << icon.themePath;
}

// The tray on the real session-bus adapters and the real main queue, with every other service
// faked: the test plays the headset, Teams and the system, and watches the tray from outside
// through its own tray host.
class TrayServiceTest : public ::testing::Test, protected fakes::FakeServices {
 protected:
  TrayServiceTest() {
    services.mainQueue = &queue;
    services.clock = &clock;
    audio.addDevice(kHeadset, "Jabra Speak2 75");
  }

  void SetUp() override {
    // A tray left without a watcher for a few seconds looks for an XEmbed tray on the display:
    // never the user's own.
    unsetenv("DISPLAY");
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(sessionBus->startError.empty()) << sessionBus->startError;
    GErrorSlot error;
    connection = GObjectRef<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(connection) << error.message();
    const GCharPtr dir(g_dir_make_tmp("hushwick-tray-XXXXXX", nullptr));
    ASSERT_TRUE(dir);
    iconFolder = std::string(dir.get()) + "/icons";
  }

  void TearDown() override {
    tray.reset();
    app.reset();
    runPending();
    host.stop();
    runPending();
    if (!iconFolder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(iconFolder).parent_path(), ignored);
    }
  }

  void startTray() {
    app = std::make_unique<HushwickApp>(services, teams);
    tray = std::make_unique<Tray>(*app, connection.get(), iconFolder, log);
  }

  // A watcher first, then the tray; returns once the menu is served and everything sent so
  // far has arrived, with the counts cleared.
  void startTrayWithHost() {
    ASSERT_EQ(host.start(sessionBus->bus->address()), "");
    startTray();
    ASSERT_TRUE(host.waitForRegistrations(1)) << "the item never registered";
    ASSERT_TRUE(runUntil([this] { return !rows().empty(); }, 10s))
        << "no menu served: " << host.lastError();
    settle();
  }

  void settle() {
    ASSERT_TRUE(host.sync()) << host.lastError();
    host.resetCounts();
  }

  std::vector<TrayHost::MenuItem> rows() {
    auto menu = host.menu();
    return menu ? menu->children : std::vector<TrayHost::MenuItem>{};
  }

  std::optional<TrayHost::MenuItem> row(const std::string& label) {
    for (auto& r : rows()) {
      if (r.label == label) return r;
    }
    return std::nullopt;
  }

  // The toggle state of a row, or -2 when there is no such row.
  int toggleState(const std::string& label) {
    const auto r = row(label);
    return r ? r->toggleState : -2;
  }

  bool waitForRows(const std::vector<std::string>& expected) {
    return runUntil([&] { return describe(rows()) == expected; }, 10s);
  }

  void click(const std::string& label) {
    const auto target = row(label);
    ASSERT_TRUE(target) << "no row " << label;
    ASSERT_TRUE(host.activate(target->id)) << host.lastError();
  }

  // Finishes every battery reading under way, as the power report would.
  void finishReadings() { background.runAll(); }

  // The headset's call flag, and a press of its mute button that the headset believes (the
  // volume stays at 0.0 past the deferral).
  void setInCall(bool inCall) { audio.changeRunning(kHeadset, inCall ? 1 : 0); }
  void pressMute() { audio.changeVolume(kHeadset, 0.0F); }
  // A press whose volume comes back before the deferral ends: a toggle.
  void pressBounce() {
    audio.changeVolume(kHeadset, 0.0F);
    runPending();
    audio.changeVolume(kHeadset, 0.6F);
    runPending();
  }

  // Waits until the icon read at the latest NewIcon satisfies `good`.
  template <class Good>
  bool waitForIconAtNewIcon(Good good) {
    return runUntil(
        [&] {
          const auto icons = host.iconsAtNewIcon();
          return !icons.empty() && good(icons.back());
        },
        10s);
  }

  GlibMainQueue queue;
  SystemClock clock;

  GObjectRef<GDBusConnection> connection;
  std::string iconFolder;
  TrayHost host;
  std::unique_ptr<HushwickApp> app;
  std::unique_ptr<Tray> tray;
};

TEST_F(TrayServiceTest, RegistersWithEachWatcherThatAppears) {
  startTray();
  ASSERT_TRUE(sessionBus->bus->waitForName(tray->item().busName(), true));
  runPending();
  EXPECT_EQ(tray->item().registrations(), 0) << "registered without a watcher";

  // A panel that starts after the tray.
  ASSERT_EQ(host.start(sessionBus->bus->address()), "");
  ASSERT_TRUE(host.waitForRegistrations(1));
  const std::string self = g_dbus_connection_get_unique_name(connection.get());
  EXPECT_EQ(host.registrations().front().service, StatusNotifierItem::kObjectPath);
  EXPECT_EQ(host.registrations().front().sender, self);

  // The panel restarts: the new watcher knows nothing of the old one's registrations.
  host.stop();
  TrayHost restarted;
  ASSERT_EQ(restarted.start(sessionBus->bus->address()), "");
  ASSERT_TRUE(restarted.waitForRegistrations(1));
  EXPECT_EQ(restarted.registrations().front().service, StatusNotifierItem::kObjectPath);
  EXPECT_EQ(restarted.registrations().front().sender, self);
  EXPECT_EQ(restarted.stringProperty("Id"), "hushwick") << restarted.lastError();
  EXPECT_EQ(host.registrations().size(), 1U);
}

TEST_F(TrayServiceTest, PublishesItsIdentityAndTheStatusAsToolTip) {
  startTrayWithHost();
  const auto properties = host.itemProperties();
  const auto text = [&](const char* name) -> std::string {
    const auto it = properties.find(name);
    if (it == properties.end()) return "<missing>";
    return g_variant_get_string(it->second.get(), nullptr);
  };
  EXPECT_EQ(text("Id"), "hushwick");
  EXPECT_EQ(text("Title"), "Hushwick");
  EXPECT_EQ(text("Category"), "Hardware");
  EXPECT_EQ(text("Status"), "Active");
  ASSERT_TRUE(properties.contains("Menu"));
  EXPECT_TRUE(g_variant_is_of_type(properties.at("Menu").get(), G_VARIANT_TYPE_OBJECT_PATH));
  EXPECT_EQ(text("Menu"), "/MenuBar");
  EXPECT_EQ(host.boolProperty("ItemIsMenu"), true) << host.lastError();

  auto toolTip = host.toolTip();
  ASSERT_TRUE(toolTip) << host.lastError();
  EXPECT_EQ(toolTip->title, "Hushwick");
  EXPECT_EQ(toolTip->text, "Not on a call");

  setInCall(true);
  ASSERT_TRUE(host.waitForSignalCount("NewToolTip", 1));
  toolTip = host.toolTip();
  ASSERT_TRUE(toolTip) << host.lastError();
  EXPECT_EQ(toolTip->text, "On a call — live");
}

// An icon folder that another user can change (here one of "nobody"'s, open to all, with links
// planted at the icons' names) is not used: the icons go to a fresh private folder, the links'
// targets stay as they were, and the log says so once.
TEST_F(TrayServiceTest, AnIconFolderOpenToOthersIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  const std::string parent = std::filesystem::path(iconFolder).parent_path();
  const std::string victim = parent + "/victim.txt";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(mkdir(iconFolder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(iconFolder.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((iconFolder + "/hicolor").c_str(), 0777), 0);
  for (const auto* name : {"/io.hushwick.Hushwick-live-symbolic.svg", "/hicolor/index.theme"}) {
    ASSERT_EQ(symlink(victim.c_str(), (iconFolder + name).c_str()), 0);
  }
  ASSERT_EQ(chown(iconFolder.c_str(), 65534, 65534), 0);

  startTrayWithHost();
  const auto icon = host.icon();
  ASSERT_TRUE(icon) << host.lastError();
  EXPECT_NE(icon->themePath, iconFolder);
  expectTemplate(*icon);
  struct stat st {};
  ASSERT_EQ(lstat(icon->themePath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 077, 0U);
  EXPECT_EQ(readFile(victim), "precious");

  int said = 0;
  for (const auto& line : log.lines) {
    if (line.message.find("Icon folder not used: " + iconFolder) == 0) ++said;
  }
  EXPECT_EQ(said, 1);

  // The fresh folder goes with the tray.
  const std::string fresh = icon->themePath;
  tray.reset();
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(TrayServiceTest, IconIsASymbolicNameOutsideACallAndTintedPixmapsInOne) {
  startTrayWithHost();
  const auto idle = host.icon();
  ASSERT_TRUE(idle) << host.lastError();
  expectTemplate(*idle);

  setInCall(true);
  ASSERT_TRUE(waitForIconAtNewIcon([](const auto& i) { return !i.pixmaps.empty(); }));
  {
    SCOPED_TRACE("in a call, live");
    const auto atSignal = host.iconsAtNewIcon().back();
    EXPECT_TRUE(atSignal.name.empty()) << atSignal.name;
    expectTintedPixmaps(atSignal.pixmaps, Color::systemGreen());
  }

  const auto live = host.iconsAtNewIcon().back();
  pressMute();
  ASSERT_TRUE(
      waitForIconAtNewIcon([&](const auto& i) { return !i.pixmaps.empty() && !(i == live); }));
  {
    SCOPED_TRACE("in a call, muted");
    expectTintedPixmaps(host.iconsAtNewIcon().back().pixmaps, Color::systemRed());
  }

  setInCall(false);
  ASSERT_TRUE(waitForIconAtNewIcon([](const auto& i) { return i.pixmaps.empty(); }));
  {
    SCOPED_TRACE("after the call, muted");
    const auto after = host.iconsAtNewIcon().back();
    expectTemplate(after);
    EXPECT_NE(after.name, idle->name) << "the slashed mask has the live mask's name";
  }

  // One NewIcon per change of picture, each read at once showing the new picture.
  ASSERT_TRUE(host.sync()) << host.lastError();
  const auto icons = host.iconsAtNewIcon();
  EXPECT_EQ(static_cast<int>(icons.size()), host.signalCount("NewIcon"));
  for (std::size_t i = 1; i < icons.size(); ++i) {
    EXPECT_FALSE(icons[i] == icons[i - 1]) << "NewIcon " << i << " without a new picture";
  }
  const auto now = host.icon();
  ASSERT_TRUE(now);
  EXPECT_TRUE(*now == icons.back()) << "the icon changed after its last NewIcon";
}

// Screen readers (and GNOME's tray extension, which reads it with every icon) get the icon's
// state in words, sent with the icon it describes.
TEST_F(TrayServiceTest, AccessibleDescriptionChangesWithTheIcon) {
  startTrayWithHost();
  EXPECT_EQ(host.stringProperty("IconAccessibleDesc"), "Hushwick: microphone live");
  EXPECT_EQ(host.stringProperty("AttentionAccessibleDesc"), "Hushwick: microphone live");

  const struct {
    const char* name;
    std::function<void()> change;
    const char* description;
  } steps[] = {
      {"a call starts", [&] { setInCall(true); }, "Hushwick: microphone live, on a call"},
      {"muted in the call", [&] { pressMute(); }, "Hushwick: microphone muted, on a call"},
      {"the call ends", [&] { setInCall(false); }, "Hushwick: microphone muted"},
      {"the headset goes",
       [&] {
         audio.removeDevice(kHeadset);
         audio.fireDeviceList();
       },
       "Hushwick: microphone live, Jabra not connected"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // Read at once on NewIcon, as hosts do: the words are already those of the new icon.
    EXPECT_TRUE(waitForIconAtNewIcon([&](const auto& icon) {
      return icon.accessibleDescription == step.description;
    })) << host.iconsAtNewIcon().back().accessibleDescription;
    EXPECT_EQ(host.stringProperty("AttentionAccessibleDesc"), step.description);
  }
}

// Polls and readings that change nothing a user can see reach neither the menu nor the host:
// each second's poll outside a call, and a battery reading the same as the last.
struct QuietCase {
  const char* name;
  bool inCall;
  int polls;  // poll periods waited for
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class TrayQuietTest : public TrayServiceTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(TrayQuietTest, AnnouncementsWithoutVisibleChangeSendNothing) {
  const auto& c = GetParam();
  power.setReport(kCharging85);
  startTrayWithHost();
  finishReadings();
  if (c.inCall) {
    setInCall(true);
    ASSERT_TRUE(waitForIconAtNewIcon([](const auto& i) { return !i.pixmaps.empty(); }));
  }
  ASSERT_TRUE(runUntil([this] { return row("Battery: 85% (charging)").has_value(); }, 10s));
  settle();

  int announced = 0;
  const Cancellable counting =
      app->coordinator().objectWillChange().sink([&announced] { ++announced; });
  // A timer of the same period, started after the coordinator's: when it has fired, so have
  // the polls.
  int ticks = 0;
  const auto polls = queue.scheduleRepeating(MuteCoordinator::kPollInterval, [&ticks] { ++ticks; });
  if (c.inCall) finishReadings();  // the call start's fresh reading, the same as before
  ASSERT_TRUE(runUntil([&] { return ticks >= c.polls; }, 15s));
  runPending();
  ASSERT_TRUE(host.sync()) << host.lastError();
  EXPECT_EQ(announced, 0);
  for (const char* signal : {"NewIcon", "NewToolTip", "NewTitle", "NewStatus",
                             "ItemsPropertiesUpdated", "LayoutUpdated"}) {
    EXPECT_EQ(host.signalCount(signal), 0) << signal;
  }
}

INSTANTIATE_TEST_SUITE_P(Tray, TrayQuietTest,
                         ::testing::Values(QuietCase{"ThreePollsOutsideACall", false, 3},
                                           QuietCase{"BatteryReadingDuringACall", true, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

struct RowsCase {
  const char* name;
  bool headset;
  bool trusted;
  bool launchAtLogin;
  const char* report;  // the power report, or nullptr for none
  std::vector<std::string> rows;
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

class TrayRowsTest : public TrayServiceTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(TrayRowsTest, MenuShowsTheRowsInOrder) {
  const auto& c = GetParam();
  if (!c.headset) audio.removeDevice(kHeadset);
  accessibility.trusted = c.trusted;
  loginItem.enabled = c.launchAtLogin;
  if (c.report != nullptr) power.setReport(c.report);
  startTrayWithHost();
  finishReadings();
  EXPECT_TRUE(waitForRows(c.rows));
  EXPECT_EQ(describe(rows()), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Tray, TrayRowsTest,
    ::testing::Values(
        RowsCase{"UntrustedWithABatteryReading",
                 true,
                 false,
                 false,
                 kCharging85,
                 {"Not on a call [disabled]", "Battery: 85% (charging) [disabled]",
                  "Waiting for Jabra button… [disabled]", "separator", "Grant Accessibility…",
                  "Launch at login [checkmark 0]", "separator", "Quit Hushwick [Control+q]"}},
        RowsCase{"TrustedWithoutReadingLaunchingAtLogin",
                 true,
                 true,
                 true,
                 nullptr,
                 {"Not on a call [disabled]", "Waiting for Jabra button… [disabled]", "separator",
                  "Launch at login [checkmark 1]", "separator", "Quit Hushwick [Control+q]"}},
        RowsCase{"NoHeadsetAndAnEmptyBattery",
                 false,
                 true,
                 false,
                 kEmpty0,
                 {"Jabra not connected [disabled]", "Battery: 0% [disabled]",
                  "Waiting for Jabra button… [disabled]", "separator",
                  "Launch at login [checkmark 0]", "separator", "Quit Hushwick [Control+q]"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TrayServiceTest, QuitRowTerminatesTheApplication) {
  startTrayWithHost();
  click("Quit Hushwick");
  EXPECT_TRUE(runUntil([this] { return application.terminateCount > 0; }));
  EXPECT_EQ(application.terminateCount, 1);
}

TEST_F(TrayServiceTest, LaunchAtLoginRowRegistersAndTicksInPlace) {
  // During a call whose Teams state is known the coordinator announces nothing, so the menu
  // shows a command's effect only if the command itself rebuilds it.
  teams.state = false;
  startTrayWithHost();
  setInCall(true);
  ASSERT_TRUE(runUntil([this] { return app->coordinator().teamsMuted() == false; }, 10s));
  runPending();

  click("Launch at login");
  ASSERT_TRUE(runUntil([this] { return toggleState("Launch at login") == 1; }, 10s))
      << toggleState("Launch at login");
  EXPECT_EQ(loginItem.calls, std::vector<std::string>{"register"});
  EXPECT_TRUE(loginItem.enabled);

  settle();
  click("Launch at login");
  ASSERT_TRUE(runUntil([this] { return toggleState("Launch at login") == 0; }, 10s))
      << toggleState("Launch at login");
  EXPECT_EQ(loginItem.calls, (std::vector<std::string>{"register", "unregister"}));

  ASSERT_TRUE(host.sync()) << host.lastError();
  EXPECT_EQ(host.signalCount("ItemsPropertiesUpdated"), 1);
  EXPECT_EQ(host.signalCount("LayoutUpdated"), 0);
}

TEST_F(TrayServiceTest, LaunchAtLoginRowStaysOffWhenRegistrationFails) {
  loginItem.registerError = "not allowed";
  startTrayWithHost();
  click("Launch at login");
  ASSERT_TRUE(runUntil([this] { return !loginItem.calls.empty(); }));
  ASSERT_TRUE(host.sync()) << host.lastError();
  EXPECT_EQ(toggleState("Launch at login"), 0);
  EXPECT_FALSE(loginItem.enabled);
}

TEST_F(TrayServiceTest, GrantAccessibilityRowPromptsAndGoesOnceTrusted) {
  accessibility.trusted = false;
  startTrayWithHost();
  // Granted while the menu still offers the row, as the desktop's accessibility switch turned
  // on by the prompt is; the menu is rebuilt after the command and asks the trust state again.
  accessibility.trusted = true;
  click("Grant Accessibility…");
  ASSERT_TRUE(runUntil([this] { return accessibility.promptCount > 0; }));
  EXPECT_EQ(accessibility.promptCount, 1U);

  const std::vector<std::string> trusted = {"Not on a call [disabled]",
                                            "Waiting for Jabra button… [disabled]",
                                            "separator",
                                            "Launch at login [checkmark 0]",
                                            "separator",
                                            "Quit Hushwick [Control+q]"};
  EXPECT_TRUE(waitForRows(trusted));
  EXPECT_EQ(describe(rows()), trusted);
}

TEST_F(TrayServiceTest, NewLastEventUpdatesItsRowInPlace) {
  startTrayWithHost();
  const auto before = rows();
  ASSERT_EQ(before.size(), 6U);
  const std::int32_t lastEventRow = before[1].id;

  pressBounce();
  const auto lastEvent = [this] {
    const auto now = rows();
    return now.size() > 1 ? now[1].label : std::string("<no row>");
  };
  ASSERT_TRUE(runUntil([&] { return endsWith(lastEvent(), "  Toggle → Teams"); }, 10s))
      << lastEvent();
  ASSERT_TRUE(host.waitForSignalCount("ItemsPropertiesUpdated", 1));
  ASSERT_TRUE(host.sync()) << host.lastError();

  EXPECT_EQ(idsOf(rows()), idsOf(before));
  EXPECT_EQ(host.signalCount("LayoutUpdated"), 0);
  EXPECT_EQ(host.signalCount("NewIcon"), 0);
  EXPECT_EQ(host.signalCount("NewToolTip"), 0);
  for (const auto& change : host.menuPropertyChanges()) {
    EXPECT_EQ(change.id, lastEventRow);
    EXPECT_EQ(change.property, "label");
    EXPECT_FALSE(change.removed);
  }
}

TEST_F(TrayServiceTest, RowThatAppearsReplacesTheLayout) {
  startTrayWithHost();  // the first battery reading is still under way
  ASSERT_EQ(rows().size(), 6U);

  power.setReport(kCharging85);
  finishReadings();
  ASSERT_TRUE(host.waitForSignalCount("LayoutUpdated", 1));
  ASSERT_TRUE(runUntil([this] { return rows().size() == 7U; }, 10s));
  EXPECT_EQ(describe(rows()[1]), "Battery: 85% (charging) [disabled]");
  ASSERT_TRUE(host.sync()) << host.lastError();
  EXPECT_EQ(host.signalCount("NewIcon"), 0);
}

// What the process holds now, and at most since the last reset of the peak, in bytes.
struct Memory {
  long resident = 0;
  long peak = 0;
};

Memory memoryNow() {
  std::ifstream status("/proc/self/status");
  Memory m;
  std::string line;
  while (std::getline(status, line)) {
    long kb = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kb) == 1) m.resident = kb * 1024;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kb) == 1) m.peak = kb * 1024;
  }
  return m;
}

struct CallAnswer {
  bool arrived = false;
  std::string errorName;
  std::string message;
  // The longest the main loop went without running a 5 ms timer while the call was out.
  std::chrono::steady_clock::duration longestStall{};
};

// Calls `member` at `path` of `destination` from `caller` and waits for the answer, turning
// the main loop meanwhile.
CallAnswer callAndWait(GDBusConnection* caller, const char* destination, const char* path,
                       const char* member, GVariant* parameters) {
  struct Waiting {
    CallAnswer answer;
    std::chrono::steady_clock::time_point lastTick = std::chrono::steady_clock::now();
  } waiting;
  g_dbus_connection_call(
      caller, destination, path, "com.canonical.dbusmenu", member, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& a = static_cast<Waiting*>(data)->answer;
        GErrorSlot failure;
        const GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out()));
        a.arrived = true;
        if (failure) {
          const GCharPtr name(g_dbus_error_get_remote_error(failure.get()));
          if (name) a.errorName = name.get();
          a.message = failure.message();
        }
      },
      &waiting);
  GlibSource ticker = GlibSource::timeout(
      5,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Waiting*>(data);
        const auto now = std::chrono::steady_clock::now();
        w->answer.longestStall = std::max(w->answer.longestStall, now - w->lastTick);
        w->lastTick = now;
        return G_SOURCE_CONTINUE;
      },
      &waiting);
  runUntil([&] { return waiting.answer.arrived; }, 30s);
  return waiting.answer;
}

// 100,000 property names, the menu's own over and over (1.2 MB): each one that a row has
// would be answered for every row.
GVariant* hugeGetLayout() {
  static constexpr const char* kNames[] = {"label", "enabled", "visible", "type", "toggle-state"};
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (int i = 0; i < 100000; ++i) g_variant_builder_add(&names, "s", kNames[i % 5]);
  return g_variant_new("(iias)", 0, -1, &names);
}

// Another client of the session asks the menu for 100,000 property names at once: the answer
// is a clear error, the process holds no more than such a request costs the bus library
// anyway, its main loop keeps turning, and the menu goes on answering hosts.
TEST_F(TrayServiceTest, AnOversizedMenuRequestIsRefusedWithinBounds) {
  startTrayWithHost();
  GErrorSlot error;
  const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(address) << error.message();
  auto stranger = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  ASSERT_TRUE(stranger) << error.message();
  const char* item = g_dbus_connection_get_unique_name(connection.get());

  // The same request to an object nobody serves: what sending and reading it costs this
  // process (both ends are here) whatever the menu does.
  const auto unserved = callAndWait(stranger.get(), item, "/Nothing", "GetLayout", hugeGetLayout());
  ASSERT_TRUE(unserved.arrived);
  // What the process still holds, without what the allocator merely keeps for later.
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak is measured from here on
  const Memory before = memoryNow();

  const auto answer =
      callAndWait(stranger.get(), item, DbusMenu::kObjectPath, "GetLayout", hugeGetLayout());
  malloc_trim(0);
  const Memory after = memoryNow();

  ASSERT_TRUE(answer.arrived) << "no answer within 30 s";
  EXPECT_EQ(answer.errorName, "org.freedesktop.DBus.Error.LimitsExceeded") << answer.message;
  EXPECT_NE(answer.message.find("100000 property names"), std::string::npos) << answer.message;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory aside (its quarantine) instead of reusing it, so the
  // request's own passage through the bus library shows here; the unbounded answer held ten
  // times this.
  constexpr long kFewMegabytes = 32L * 1024 * 1024;
#else
  constexpr long kFewMegabytes = 4L * 1024 * 1024;
#endif
  EXPECT_LT(after.resident - before.resident, kFewMegabytes);
  if (before.peak <= before.resident + kFewMegabytes) {  // the peak was reset
    EXPECT_LT(after.peak - before.resident, 2 * kFewMegabytes);
  }
  // Loose, so that a loaded machine does not fail it: the unbounded answer took seconds.
  EXPECT_LT(answer.longestStall, 1s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(answer.longestStall).count()
      << " ms without a turn of the main loop";

  // A host that asks as hosts do is still answered.
  EXPECT_FALSE(rows().empty()) << host.lastError();
}

}  // namespace
}  // namespace hushwick::linux_platform
