// SPDX-License-Identifier: MIT
// The tray program where users meet it: on real panels (xfce4-panel, lxqt-panel, each in a
// light and a dark theme, judged from screenshots), in an XEmbed-only tray (trayer), started
// twice, posting its notification, and opening its menu where a host's Activate says (panels
// along each edge of the screen). The screenshots are kept in out/panels/ for a person to look at.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_environment.h"
#include "hushwick_desktop.h"
#include "linux/system/glib_glue.h"
#include "panel_screen.h"
#include "panel_test_base.h"
#include "spawned_program.h"

namespace hushwick::test_support {
namespace {

using namespace std::chrono_literals;
using namespace panel_tests;
using linux_platform::GErrorSlot;
using linux_platform::GVariantPtr;

// Started twice in one session (autostart and a launch from the menu), the second copy leaves
// everything to the first: one tray item, one press of Teams' button per headset press.
TEST_F(DesktopTest, ASecondCopyLeavesAtOnceAndTheFirstPressesOnce) {
  if (desktop().page().buttonName() != kMuteLabel) {
    ASSERT_TRUE(desktop().showPage(kMeetingPage)) << desktop().session().chromiumLog();
  }
  ASSERT_TRUE(desktop().page().waitForButtonName(kMuteLabel, 30s));
  const std::size_t registered = desktop().tray().registrations().size();
  ASSERT_EQ(desktop().startHushwick(), "");
  EXPECT_TRUE(sessionNameHasOwner(kInstanceName));

  SpawnedProgram second;
  const std::string secondLog = desktop().dir() + "/hushwick-second.log";
  ASSERT_TRUE(second.start({HUSHWICK_PROGRAM}, secondLog));
  EXPECT_EQ(second.waitForExit(std::chrono::steady_clock::now() + 10s), 0) << readFile(secondLog);
  EXPECT_NE(readFile(secondLog).find("Hushwick is already running"), std::string::npos)
      << readFile(secondLog);
  EXPECT_EQ(desktop().tray().registrations().size(), registered + 1) << "one tray item";

  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(desktop().page().waitForButtonName(kUnmuteLabel));
  ASSERT_TRUE(desktop().pressUnmute());
  EXPECT_TRUE(desktop().page().waitForButtonName(kMuteLabel))
      << "the page's button reads " << desktop().page().buttonName().value_or("(none)");

  // The name goes with the program, so the next start is the session's copy again.
  ASSERT_EQ(desktop().stopHushwick(SIGTERM), 0);
  EXPECT_TRUE(HushwickDesktop::waitUntil([] { return !sessionNameHasOwner(kInstanceName); }));
  EXPECT_EQ(desktop().startHushwick(), "");
}

// What the notification server received in each Notify call.
struct ReceivedNotification {
  std::string appIcon;
  std::string body;
  std::string desktopEntry;  // the hint, empty without one
};

std::vector<ReceivedNotification> receivedNotifications() {
  std::vector<ReceivedNotification> out;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      desktop().session().sessionConnection(), "org.freedesktop.Notifications",
      "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "GetMethodCalls",
      g_variant_new("(s)", "Notify"), G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr));
  if (!reply) return out;
  const GVariantPtr calls(g_variant_get_child_value(reply.get(), 0));
  for (gsize i = 0; i < g_variant_n_children(calls.get()); ++i) {
    GVariantPtr args;
    g_variant_get_child(calls.get(), i, "(t@av)", nullptr, &args);
    if (!args || g_variant_n_children(args.get()) != 8) continue;
    const auto argument = [&](gsize n) {
      GVariantPtr boxed(g_variant_get_child_value(args.get(), n));
      return GVariantPtr(g_variant_get_variant(boxed.get()));
    };
    ReceivedNotification n;
    const auto icon = argument(2);
    const auto body = argument(4);
    const auto hints = argument(6);
    if (icon && g_variant_is_of_type(icon.get(), G_VARIANT_TYPE_STRING)) {
      n.appIcon = g_variant_get_string(icon.get(), nullptr);
    }
    if (body && g_variant_is_of_type(body.get(), G_VARIANT_TYPE_STRING)) {
      n.body = g_variant_get_string(body.get(), nullptr);
    }
    const char* entry = nullptr;
    if (hints && g_variant_lookup(hints.get(), "desktop-entry", "&s", &entry))
      n.desktopEntry = entry;
    out.push_back(n);
  }
  return out;
}

class OtherHeadsetTest : public DesktopTest {
 protected:
  void TearDown() override {
    DesktopTest::TearDown();
    if (!environment->missing().empty()) return;
    desktop().unplugHeadset();
    desktop().plugInHeadset();
  }
};

TEST_F(OtherHeadsetTest, LowBatteryWarningNamesTheHeadsetAndCarriesTheProgramsIcon) {
  ASSERT_TRUE(desktop().unplugHeadset());
  ASSERT_EQ(desktop()
                .soundServer()
                .pactl({"load-module", "module-null-source", "source_name=jabra_in",
                        R"(description="Jabra Evolve2 65")"})
                .exitStatus,
            0);
  ASSERT_TRUE(desktop().addHeadsetBattery(21, kDischarging));
  ASSERT_EQ(desktop().startHushwick(), "");
  ASSERT_TRUE(desktop().startCall());
  std::vector<ReceivedNotification> received;
  EXPECT_TRUE(HushwickDesktop::waitUntil([&] {
    received = receivedNotifications();
    return !received.empty();
  }));
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].body,
            "Your Evolve2 65 is under 30%. Plug it in before the call runs long.");
  EXPECT_EQ(received[0].appIcon, "io.hushwick.Hushwick");
  EXPECT_EQ(received[0].desktopEntry, "io.hushwick.Hushwick");
}

struct PanelCase {
  const char* name;
  Panel::Kind kind;
  bool dark;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class PanelTest : public PanelTestBase, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelTest, IconContrastsShowsTheSlashOpensTheMenuAndQuits) {
  const auto& c = GetParam();
  const std::string missing = Panel::missingProgram(c.kind);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const std::string prefix = std::string("panel-") + c.name;
  ASSERT_EQ(panel.start(c.kind, c.dark, desktop().dir()), "");

  const auto first = Screen::take(shotPath(prefix + "-0-empty"));
  ASSERT_TRUE(first);
  const Screen::Box strip{0, 0, first->width(), Panel::kHeight};
  const Screen::Box below{0, Panel::kHeight, first->width(), first->height()};
  const auto empty = settled(prefix + "-0-empty", strip);
  ASSERT_TRUE(empty) << "the panel never settled";

  // The icon appears in the panel.
  ASSERT_TRUE(startHushwick());
  const auto live = shotWhen(prefix + "-1-live",
                             [&](const Screen& s) { return s.changedPixels(*empty, strip) >= 30; });
  ASSERT_TRUE(live) << "no icon appeared on the panel";
  const Screen::Box icon = live->changedBox(*empty, strip);
  ASSERT_LE(icon.width(), Panel::kHeight);
  ASSERT_LE(icon.height(), Panel::kHeight);

  // Outside a call it stands out from the panel: its strongest colour against the background.
  const double contrast = contrastWith(*live, icon, Screen::luma(empty->commonColour(strip)));
  EXPECT_GE(contrast, 100.0) << "the icon barely differs from the panel's background";

  // Muted, the slash and its gap show: head pixels that become background.
  ASSERT_TRUE(desktop().pressMute());
  const auto muted = shotWhen(prefix + "-2-muted",
                              [&](const Screen& s) { return s.changedPixels(*live, icon) >= 10; });
  ASSERT_TRUE(muted) << "the icon did not change when muted";
  // Judged against what is right behind the icon, which is not always the panel's own colour
  // (lxqt-panel draws a button under it): the corner the slash does not cross.
  const double backdrop = Screen::luma(live->at(icon.right - 1, icon.top));
  EXPECT_GE(slashGap(*live, *muted, icon, backdrop), 6) << "no gap beside the slash";

  // A left click opens the menu.
  const int x = (icon.left + icon.right) / 2;
  const int y = (icon.top + icon.bottom) / 2;
  ASSERT_EQ(runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                .exitStatus,
            0);
  const auto menu = shotWhen(
      prefix + "-3-menu", [&](const Screen& s) { return s.changedPixels(*empty, below) >= 400; });
  ASSERT_TRUE(menu) << "no menu opened on a left click";
  const Screen::Box menuBox = menu->changedBox(*empty, below);
  // Six rows, two of them separators: taller than four text lines.
  EXPECT_GE(menuBox.height(), 4 * 16);
  const auto rows = servedMenu(hushwick.pid());
  ASSERT_EQ(rows.size(), 6U) << printed(rows);
  EXPECT_EQ(rows[0], "Not on a call");
  EXPECT_TRUE(rows[1].ends_with("  Mute — Teams not running")) << rows[1];
  EXPECT_EQ((std::vector<std::string>(rows.begin() + 2, rows.end())),
            (std::vector<std::string>{"---", "Launch at login", "---", "Quit Hushwick"}));

  // Up from nothing selected is the last row, "Quit Hushwick"; it ends the program and the icon
  // goes.
  ASSERT_EQ(runCommand({"xdotool", "key", "Up", "Return"}).exitStatus, 0);
  EXPECT_EQ(hushwick.waitForExit(std::chrono::steady_clock::now() + 10s), 0);
  EXPECT_TRUE(shotWhen(prefix + "-4-quit", [&](const Screen& s) {
    return s.changedPixels(*empty, strip) < 5;
  })) << "the icon stayed after Quit Hushwick";
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelTest,
                         ::testing::Values(PanelCase{"xfce-light", Panel::Kind::xfce, false},
                                           PanelCase{"xfce-dark", Panel::Kind::xfce, true},
                                           PanelCase{"lxqt-light", Panel::Kind::lxqt, false},
                                           PanelCase{"lxqt-dark", Panel::Kind::lxqt, true}),
                         [](const auto& p) {
                           std::string name = p.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

using XembedTrayTest = PanelTestBase;

// trayer speaks only XEmbed: the icon goes there, and moves to the StatusNotifierItem watcher
// as soon as one appears.
TEST_F(XembedTrayTest, IconGoesIntoTheXembedTrayUntilAWatcherAppears) {
  const std::string missing = Panel::missingProgram(Panel::Kind::trayer);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  ASSERT_EQ(panel.start(Panel::Kind::trayer, false, desktop().dir()), "");
  const Screen::Box tray{0, 0, 160, Panel::kHeight};
  const auto empty = settled("trayer-0-empty", tray);
  ASSERT_TRUE(empty);

  ASSERT_TRUE(startHushwick());
  const auto shown = shotWhen("trayer-1-icon",
                              [&](const Screen& s) { return s.changedPixels(*empty, tray) >= 30; });
  ASSERT_TRUE(shown) << "no icon in the XEmbed tray";
  EXPECT_EQ(countLines(trayLog(), "Tray icon shown in the system tray"), 1);

  const std::size_t registered = desktop().tray().registrations().size();
  ASSERT_EQ(desktop().tray().start(desktop().session().sessionBusAddress()), "");
  EXPECT_TRUE(desktop().tray().waitForRegistrations(registered + 1));
  EXPECT_TRUE(shotWhen("trayer-2-moved", [&](const Screen& s) {
    return s.changedPixels(*empty, tray) < 5;
  })) << "the icon stayed in the XEmbed tray";
  desktop().tray().stop();
}

using NoTrayTest = PanelTestBase;

TEST_F(NoTrayTest, WithoutAnyTrayTheProgramSaysSoOnceAndKeepsRunning) {
  ASSERT_TRUE(startHushwick());
  EXPECT_TRUE(HushwickDesktop::waitUntil(
      [&] { return countLines(trayLog(), "No tray to show the icon in") > 0; }, 15s));
  EXPECT_EQ(countLines(trayLog(), "No tray to show the icon in"), 1);
  EXPECT_TRUE(hushwick.running());
}

using ActivateMenuTest = PanelTestBase;

// Plasma and LXQt leave a left click to the item: Activate at the click point, wherever their
// panel is. The menu hangs from that point, turned to whichever side has room, with every row
// drawn (not pushed into the corner as a scrolled, empty list); Quit from it ends the program
// cleanly.
TEST_F(ActivateMenuTest, MenuOpensWholeAtClickPointsOnPanelsAlongEveryEdge) {
  ASSERT_TRUE(startHushwick());
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(hushwick.pid()) + "-1";
  ASSERT_TRUE(HushwickDesktop::waitUntil([&] { return sessionNameHasOwner(item); }));
  const auto empty = Screen::take(shotPath("activate-0-empty"));
  ASSERT_TRUE(empty);
  const int w = empty->width();
  const int h = empty->height();
  const Screen::Box screen{0, 0, w, h};
  const struct {
    const char* panel;
    int x;
    int y;
  } clicks[] = {{"bottom", w - 202, h - 22},
                {"top", w - 202, 10},
                {"left", 16, h / 2},
                {"right", w - 16, h / 2}};
  for (const auto& click : clicks) {
    SCOPED_TRACE(std::string("a panel along the ") + click.panel);
    GErrorSlot error;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        desktop().session().sessionConnection(), item.c_str(), "/StatusNotifierItem",
        "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", click.x, click.y), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    ASSERT_TRUE(reply) << error.message();
    const std::string name = std::string("activate-") + click.panel;
    ASSERT_TRUE(shotWhen(name, [&](const Screen& s) {
      return s.changedPixels(*empty, screen) >= 400;
    })) << "no menu opened";
    const auto menu = settled(name, screen);
    ASSERT_TRUE(menu) << "the menu never settled";
    const Screen::Box box = menu->changedBox(*empty, screen);
    EXPECT_TRUE(box.left - 2 <= click.x && click.x <= box.right + 2 && box.top - 2 <= click.y &&
                click.y <= box.bottom + 2)
        << "the menu (" << box.left << ", " << box.top << ")–(" << box.right << ", " << box.bottom
        << ") is not at the click (" << click.x << ", " << click.y << ")";
    // Status, last event, "Launch at login", "Quit Hushwick".
    EXPECT_GE(inkedLines(*menu, box), 4) << "the menu's rows are not drawn";
    ASSERT_EQ(runCommand({"xdotool", "key", "Escape"}).exitStatus, 0);
    ASSERT_TRUE(shotWhen(name + "-closed", [&](const Screen& s) {
      return s.changedPixels(*empty, screen) < 5;
    })) << "the menu stayed open after Escape";
  }

  const GVariantPtr reply(g_dbus_connection_call_sync(
      desktop().session().sessionConnection(), item.c_str(), "/StatusNotifierItem",
      "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", w / 2, h / 2), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  ASSERT_TRUE(shotWhen("activate-quit",
                       [&](const Screen& s) { return s.changedPixels(*empty, screen) >= 400; }));
  // Up from nothing selected is the last row, "Quit Hushwick".
  ASSERT_EQ(runCommand({"xdotool", "key", "Up", "Return"}).exitStatus, 0);
  EXPECT_EQ(hushwick.waitForExit(std::chrono::steady_clock::now() + 10s), 0);
  // Nothing but the program's own lines: no toolkit warning at any point, quitting included.
  for (const auto& line : foreignLines(readFile(logPath()))) {
    ADD_FAILURE() << "not one of the program's lines: " << line;
  }
}

}  // namespace
}  // namespace hushwick::test_support
