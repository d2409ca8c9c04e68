// SPDX-License-Identifier: MIT
// The tray program on a Wayland-only desktop, as sway users have it: sway (headless) with waybar's
// tray along the top, no X display anywhere. Judged from grim's screenshots (kept in out/panels/):
// the icon, its contrast outside a call, the slash's gap, the call's colours, a left click (through
// the virtual pointer) showing every row of the menu, and Quit from it. Then a headset press
// reaching the meeting's button in Chromium running natively on Wayland, and `hushwick --check`
// there.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hushwick_desktop.h"
#include "panel_screen.h"
#include "private_desktop_environment.h"
#include "spawned_program.h"

namespace hushwick::test_support {

// The Wayland desktop, started once for the whole program; the browser only where a test
// shows the meeting.
DesktopEnvironment* const environment =
    dynamic_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(
        new DesktopEnvironment(nullptr, HushwickDesktop::Display::wayland)));

}  // namespace hushwick::test_support

#include "panel_test_base.h"

namespace hushwick::test_support {
namespace {

using namespace std::chrono_literals;
using namespace panel_tests;

// Where the pointer waits between clicks, so that every screenshot has its arrow in the same
// place: the bottom left corner, away from the bar and from the menus it opens.
constexpr int kParkX = 0;
constexpr int kParkY = PrivateDesktopSession::kScreenHeight - 1;

// A pointer device kept plugged in for the whole program: without one the clients have no
// pointer and the first click goes to nobody (see wayland_click.cpp).
SpawnedProgram& heldPointer() {
  static SpawnedProgram held;
  return held;
}

// Empty once the pointer is at (x, y) and `button` ("left", "right", "none") clicked there;
// otherwise what went wrong.
std::string pointerAt(int x, int y, const char* button) {
  if (!heldPointer().running() &&
      !heldPointer().start({HUSHWICK_WAYLAND_CLICK, "--hold"}, desktop().dir() + "/pointer.log")) {
    return "the held pointer could not be started";
  }
  const auto moved =
      runCommand({HUSHWICK_WAYLAND_CLICK, std::to_string(x), std::to_string(y), button});
  return moved.exitStatus == 0 ? "" : "the click helper failed: " + moved.output;
}

std::string click(int x, int y) {
  auto failure = pointerAt(x, y, "left");
  return failure.empty() ? pointerAt(kParkX, kParkY, "none") : failure;
}

// Whether some pixel of `icon` has `channel` (16 red, 8 green) well above both others.
bool tinted(const Screen& shot, const Screen::Box& icon, int channel) {
  for (int y = icon.top; y < icon.bottom; ++y) {
    for (int x = icon.left; x < icon.right; ++x) {
      const std::uint32_t rgb = shot.at(x, y);
      const int wanted = static_cast<int>((rgb >> channel) & 0xFFU);
      bool above = true;
      for (int other : {0, 8, 16}) {
        if (other != channel && wanted < static_cast<int>((rgb >> other) & 0xFFU) + 60) {
          above = false;
        }
      }
      if (above) return true;
    }
  }
  return false;
}

class WaylandTest : public PanelTestBase {
 protected:
  void SetUp() override {
    PanelTestBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Nothing of the session may find an X display: the program, the bar and the browser all
    // draw on Wayland alone.
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr);
    ASSERT_EQ(pointerAt(kParkX, kParkY, "none"), "");
  }
};

struct BarCase {
  const char* name;
  bool dark;
  // waybar paints the symbolic icon as drawn, in the icon's own mid grey (the one colour that
  // holds on both light and dark panels that keep colours): the contrast that grey reaches on
  // the bar's background, 0...255. On the dark bar that is 94, short of the 100 that the
  // recolouring panels reach.
  double contrast;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class WaybarTest : public WaylandTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(WaybarTest, IconContrastsShowsTheSlashAndTheCallOpensTheWholeMenuAndQuits) {
  const auto& c = GetParam();
  const std::string missing = Panel::missingProgram(Panel::Kind::waybar);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const std::string prefix = std::string("waybar-") + c.name;
  ASSERT_EQ(panel.start(Panel::Kind::waybar, c.dark, desktop().dir()), "");

  const auto first = Screen::take(shotPath(prefix + "-0-empty"));
  ASSERT_TRUE(first);
  const Screen::Box strip{0, 0, first->width(), Panel::kHeight};
  const Screen::Box below{0, Panel::kHeight, first->width(), first->height()};
  const auto empty = settled(prefix + "-0-empty", strip);
  ASSERT_TRUE(empty) << "the bar never settled";

  // The icon appears in the bar's tray.
  ASSERT_TRUE(startHushwick());
  const auto live = shotWhen(prefix + "-1-live",
                             [&](const Screen& s) { return s.changedPixels(*empty, strip) >= 30; });
  ASSERT_TRUE(live) << "no icon appeared in the bar";
  const Screen::Box icon = live->changedBox(*empty, strip);
  ASSERT_LE(icon.width(), Panel::kHeight);
  ASSERT_LE(icon.height(), Panel::kHeight);

  // Outside a call it stands out from the bar.
  EXPECT_GE(contrastWith(*live, icon, Screen::luma(empty->commonColour(strip))), c.contrast)
      << "the icon barely differs from the bar's background";

  // Muted, the slash and its gap show.
  ASSERT_TRUE(desktop().pressMute());
  const auto muted = shotWhen(prefix + "-2-muted",
                              [&](const Screen& s) { return s.changedPixels(*live, icon) >= 10; });
  ASSERT_TRUE(muted) << "the icon did not change when muted";
  EXPECT_GE(slashGap(*live, *muted, icon, Screen::luma(empty->commonColour(strip))), 6)
      << "no gap beside the slash";

  // In a call: red while muted, green once live again, and back to the plain icon after.
  ASSERT_TRUE(desktop().startCall());
  EXPECT_TRUE(shotWhen(prefix + "-3-call-muted", [&](const Screen& s) {
    return tinted(s, icon, 16);
  })) << "the icon is not red in a call, muted";
  ASSERT_TRUE(desktop().pressUnmute());
  EXPECT_TRUE(shotWhen(prefix + "-4-call-live", [&](const Screen& s) {
    return tinted(s, icon, 8) && !tinted(s, icon, 16);
  })) << "the icon is not green in a call, live";
  desktop().endCall();
  const auto after = shotWhen(prefix + "-5-after-call",
                              [&](const Screen& s) { return s.changedPixels(*live, icon) < 3; });
  ASSERT_TRUE(after) << "the icon did not go back to its live picture after the call";

  // A left click opens the menu (over the bar's edge too) with every row drawn.
  const Screen::Box screen{0, 0, after->width(), after->height()};
  ASSERT_EQ(click((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2), "");
  ASSERT_TRUE(shotWhen(prefix + "-6-menu", [&](const Screen& s) {
    return s.changedPixels(*after, below) >= 400;
  })) << "no menu opened on a left click";
  const auto menu = settled(prefix + "-6-menu", screen);
  ASSERT_TRUE(menu) << "the menu never settled";
  const Screen::Box menuBox = menu->changedBox(*after, screen);
  const auto rows = servedMenu(hushwick.pid());
  int textRows = 0;
  for (const auto& row : rows) textRows += row == "---" ? 0 : 1;
  ASSERT_GE(textRows, 3) << printed(rows);
  EXPECT_EQ(rows.back(), "Quit Hushwick") << printed(rows);
  // Inside its frame: the shadow and rounded corners around it let the desktop show through.
  constexpr int kFrame = 10;
  const auto lines = inkedRuns(*menu, {menuBox.left + kFrame, menuBox.top + kFrame,
                                       menuBox.right - kFrame, menuBox.bottom - kFrame});
  std::string drawn;
  for (const auto& [top, bottom] : lines) {
    drawn += " " + std::to_string(top) + "–" + std::to_string(bottom);
  }
  ASSERT_EQ(static_cast<int>(lines.size()), textRows)
      << "the menu (" << menuBox.left << ", " << menuBox.top << ")–(" << menuBox.right << ", "
      << menuBox.bottom << ") has lines of ink at rows" << drawn << ", not one per row of"
      << printed(rows);

  // The last row is "Quit Hushwick": clicked, it ends the program cleanly and the icon goes.
  const int quitY = (lines.back().first + lines.back().second) / 2;
  ASSERT_EQ(click((menuBox.left + menuBox.right) / 2, quitY), "");
  EXPECT_EQ(hushwick.waitForExit(std::chrono::steady_clock::now() + 10s), 0);
  EXPECT_TRUE(shotWhen(prefix + "-7-quit", [&](const Screen& s) {
    return s.changedPixels(*empty, strip) < 5 && s.changedPixels(*empty, below) < 5;
  })) << "the icon or the menu stayed after Quit Hushwick";
  // Nothing but the program's own lines: no toolkit warning at any point, quitting included.
  for (const auto& line : foreignLines(readFile(logPath()))) {
    ADD_FAILURE() << "not one of the program's lines: " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Bars, WaybarTest,
                         ::testing::Values(BarCase{"dark", true, 90.0},
                                           BarCase{"light", false, 100.0}),
                         [](const auto& p) { return std::string(p.param.name); });

// The environment of a running process, one "NAME=value" per entry.
std::vector<std::string> environmentOf(pid_t pid) {
  std::vector<std::string> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
  return out;
}

using WaylandBrowserTest = DesktopTest;

// Chromium drawing natively on Wayland (there is no X server to fall back to) is reached over
// AT-SPI as on X11: a headset press clicks its meeting's button, each way, and the program's own
// look at the session finds everything in order.
TEST_F(WaylandBrowserTest, HeadsetPressesReachTheMeetingInChromiumOnWaylandAndTheCheckIsAllOk) {
  ASSERT_TRUE(desktop().showPage(kMeetingPage)) << desktop().session().chromiumLog();
  ASSERT_TRUE(desktop().page().waitForButtonName(kMuteLabel, 30s))
      << desktop().session().chromiumLog();
  ASSERT_TRUE(desktop().addHeadsetBattery(80, kDischarging));
  ASSERT_EQ(desktop().startHushwick(), "");
  const auto given = environmentOf(desktop().hushwick().pid());
  bool wayland = false;
  for (const auto& entry : given) {
    EXPECT_FALSE(entry.starts_with("DISPLAY=")) << "the program was given an X display";
    wayland = wayland || entry.starts_with("WAYLAND_DISPLAY=");
  }
  EXPECT_TRUE(wayland) << "the program was not given the Wayland display";

  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(desktop().page().waitForButtonName(kUnmuteLabel))
      << "the meeting's button reads " << desktop().page().buttonName().value_or("(none)");
  ASSERT_TRUE(desktop().pressUnmute());
  EXPECT_TRUE(desktop().page().waitForButtonName(kMuteLabel))
      << "the meeting's button reads " << desktop().page().buttonName().value_or("(none)");

  const auto check = runCommand({HUSHWICK_PROGRAM, "--check"});
  EXPECT_EQ(check.exitStatus, 0) << check.output;
  std::istringstream lines(check.output);
  int looked = 0;
  for (std::string line; std::getline(lines, line);) {
    ++looked;
    EXPECT_NE(line.find(": ok — "), std::string::npos) << line;
  }
  EXPECT_GT(looked, 0) << "hushwick --check said nothing";
  desktop().closeBrowser();
  for (const auto& line : foreignLines(desktop().hushwickLog())) {
    ADD_FAILURE() << "not one of the program's lines: " << line;
  }
}

}  // namespace
}  // namespace hushwick::test_support
