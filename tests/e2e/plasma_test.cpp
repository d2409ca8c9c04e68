// SPDX-License-Identifier: MIT
// The tray program in KDE Plasma: the real plasmashell with its default panel and system tray,
// in Breeze and Breeze Dark, the panel along the bottom (where Plasma puts it), the top and a
// side. Judged from screenshots, kept in out/panels/ for a person to look at: the icon in the
// tray, standing out from the panel, the slash's gap, the call's colours, the whole menu on the
// first left click (Plasma asks the item to Activate at the click point), and Quit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hushwick_desktop.h"
#include "panel_screen.h"
#include "plasma_shell.h"
#include "private_desktop_environment.h"
#include "spawned_program.h"

namespace hushwick::test_support {
namespace {

// No browser: nothing but the shell is on the screen.
DesktopEnvironment* const environment = dynamic_cast<DesktopEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment(nullptr)));

}  // namespace
}  // namespace hushwick::test_support

#include "panel_test_base.h"

namespace hushwick::test_support {
namespace {

using namespace std::chrono_literals;
using namespace panel_tests;
using Edge = PlasmaShell::Edge;

// Pixels inside `area` of `shot` whose red, green and blue make `colour` hold.
int pixelsWhere(const Screen& shot, const Screen::Box& area, bool (*colour)(int r, int g, int b)) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const std::uint32_t c = shot.at(x, y);
      if (colour(static_cast<int>((c >> 16U) & 0xFFU), static_cast<int>((c >> 8U) & 0xFFU),
                 static_cast<int>(c & 0xFFU))) {
        ++n;
      }
    }
  }
  return n;
}

bool plainlyGreen(int r, int g, int b) { return g > 140 && g > r + 60 && g > b + 40; }
bool plainlyRed(int r, int g, int b) { return r > 180 && r > g + 80 && r > b + 80; }

// Where a new item shows in `strip` of `now` against `before`: the busiest run of changes along
// the panel. Items already in the tray may move by a pixel or so to make room; those moves leave
// only thin runs of their outlines, far fewer than a whole new icon.
Screen::Box newItem(const Screen& now, const Screen& before, const Screen::Box& strip) {
  const bool across = strip.width() >= strip.height();
  const int length = across ? strip.width() : strip.height();
  std::vector<int> changes(static_cast<std::size_t>(length), 0);
  for (int i = 0; i < length; ++i) {
    const Screen::Box line =
        across ? Screen::Box{strip.left + i, strip.top, strip.left + i + 1, strip.bottom}
               : Screen::Box{strip.left, strip.top + i, strip.right, strip.top + i + 1};
    changes[static_cast<std::size_t>(i)] = now.changedPixels(before, line);
  }
  constexpr int kBreak = 3;  // positions without a change that end a run
  int best = 0;
  int bestFrom = 0;
  int bestTo = 0;
  for (int from = 0; from < length;) {
    if (changes[static_cast<std::size_t>(from)] == 0) {
      ++from;
      continue;
    }
    int to = from;
    int sum = 0;
    int quiet = 0;
    for (int i = from; i < length && quiet < kBreak; ++i) {
      if (changes[static_cast<std::size_t>(i)] == 0) {
        ++quiet;
      } else {
        quiet = 0;
        sum += changes[static_cast<std::size_t>(i)];
        to = i + 1;
      }
    }
    if (sum > best) {
      best = sum;
      bestFrom = from;
      bestTo = to;
    }
    from = to + kBreak;
  }
  const Screen::Box run =
      across ? Screen::Box{strip.left + bestFrom, strip.top, strip.left + bestTo, strip.bottom}
             : Screen::Box{strip.left, strip.top + bestFrom, strip.right, strip.top + bestTo};
  return now.changedBox(before, run);
}

struct PlasmaCase {
  const char* name;
  Edge edge;
  bool dark;
};

void PrintTo(const PlasmaCase& c, std::ostream* os) { *os << c.name; }

// One shell for the whole program; the program is started by each test. The tests' own tray
// host and notification server give their names up to Plasma's for good.
class PlasmaTest : public ScreenTestBase, public ::testing::WithParamInterface<PlasmaCase> {
 protected:
  static void SetUpTestSuite() {
    if (!environment->missing().empty() || !environment->failure().empty()) return;
    missing_ = PlasmaShell::missingProgram();
    if (!missing_.empty()) return;
    // Plasma brings its own notification server and watcher.
    desktop().stopNotificationServer();
    desktop().tray().stop();
    if (!HushwickDesktop::waitUntil(
            [] { return !sessionNameHasOwner("org.kde.StatusNotifierWatcher"); })) {
      failure_ = "the tests' tray host kept the watcher name";
      return;
    }
    shell_ = std::make_unique<PlasmaShell>();
    const auto started = std::chrono::steady_clock::now();
    failure_ = shell_->start(desktop().dir());
    std::cout << "plasmashell came up in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms\n"
              << std::flush;
  }

  static void TearDownTestSuite() { shell_.reset(); }

  void SetUp() override {
    ScreenTestBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!missing_.empty()) GTEST_SKIP() << missing_ << " is not installed";
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_TRUE(shell_->running()) << "plasmashell ended:\n" << shell_->log();
  }

  void TearDown() override {
    if (HasFailure() && shell_) std::cout << "plasmashell's log:\n" << shell_->log() << std::flush;
    ScreenTestBase::TearDown();
  }

  [[nodiscard]] bool usesTheTestsNotificationServer() const override { return false; }

  static PlasmaShell& shell() { return *shell_; }

  static std::unique_ptr<PlasmaShell> shell_;
  static std::string missing_;
  static std::string failure_;
};

std::unique_ptr<PlasmaShell> PlasmaTest::shell_;
std::string PlasmaTest::missing_;
std::string PlasmaTest::failure_;

bool pointerTo(int x, int y) {
  return runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).exitStatus == 0;
}

TEST_P(PlasmaTest, IconShowsEachStateAndTheFirstLeftClickOpensTheWholeMenu) {
  const auto& c = GetParam();
  const std::string prefix = std::string("plasma-") + c.name;
  ASSERT_EQ(shell().arrange(c.edge, c.dark), "");
  const auto first = Screen::take();
  ASSERT_TRUE(first);
  const int w = first->width();
  const int h = first->height();
  // The pointer rests on the desktop: no tool tip, nothing lit up in the panel.
  ASSERT_TRUE(pointerTo(w / 2, h / 2));
  const Screen::Box strip = shell().strip(*first);
  const auto empty = settled(prefix + "-0-empty", strip, 30s);
  ASSERT_TRUE(empty) << "the panel never settled";

  // The icon appears in the tray.
  ASSERT_TRUE(startHushwick());
  ASSERT_TRUE(shotWhen(prefix + "-1-live", [&](const Screen& s) {
    return s.changedPixels(*empty, strip) >= 30;
  })) << "no icon appeared in the tray";
  const auto live = settled(prefix + "-1-live", strip);
  ASSERT_TRUE(live);
  const Screen::Box icon = newItem(*live, *empty, strip);
  ASSERT_FALSE(icon.empty());
  const int thickness = std::min(strip.width(), strip.height());
  ASSERT_LE(icon.width(), thickness);
  ASSERT_LE(icon.height(), thickness);

  // Outside a call it stands out from the panel (Plasma paints it in its text colour).
  const double panelColour = Screen::luma(empty->commonColour(strip));
  EXPECT_GE(contrastWith(*live, icon, panelColour), 100.0)
      << "the icon barely differs from the panel's background";

  // Muted, the slash and its gap show.
  ASSERT_TRUE(desktop().pressMute());
  ASSERT_TRUE(shotWhen(prefix + "-2-muted", [&](const Screen& s) {
    return s.changedPixels(*live, icon) >= 10;
  })) << "the icon did not change when muted";
  const auto muted = settled(prefix + "-2-muted", icon);
  ASSERT_TRUE(muted);
  // Judged against the corner of the icon that the slash does not cross.
  const double backdrop = Screen::luma(live->at(icon.right - 1, icon.top));
  EXPECT_GE(slashGap(*live, *muted, icon, backdrop), 6) << "no gap beside the slash";

  // Without the headset it fades: still there, but standing out less than a live one.
  ASSERT_TRUE(desktop().unplugHeadset());
  ASSERT_TRUE(shotWhen(prefix + "-3-unplugged", [&](const Screen& s) {
    return s.changedPixels(*muted, icon) >= 10;
  })) << "the icon did not change when the headset went";
  const auto unplugged = settled(prefix + "-3-unplugged", icon);
  ASSERT_TRUE(unplugged);
  const double liveContrast = contrastWith(*live, icon, panelColour);
  const double fadedContrast = contrastWith(*unplugged, icon, panelColour);
  EXPECT_LT(fadedContrast, liveContrast * 0.8) << "not faded without the headset";
  EXPECT_GE(fadedContrast, 30.0) << "gone from the panel without the headset";
  ASSERT_TRUE(desktop().plugInHeadset());

  // In a call: green while live, red once muted.
  ASSERT_TRUE(desktop().pressUnmute());
  ASSERT_TRUE(desktop().startCall());
  EXPECT_TRUE(shotWhen(prefix + "-4-call-live", [&](const Screen& s) {
    return pixelsWhere(s, icon, plainlyGreen) >= 20;
  })) << "the icon is not green in a call";
  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(shotWhen(prefix + "-5-call-muted", [&](const Screen& s) {
    return pixelsWhere(s, icon, plainlyRed) >= 20;
  })) << "the icon is not red when muted in a call";
  desktop().endCall();
  ASSERT_TRUE(desktop().pressUnmute());
  ASSERT_TRUE(shotWhen(prefix + "-6-after-call", [&](const Screen& s) {
    return s.changedPixels(*live, icon) < 5;
  })) << "the icon did not return to its look outside a call";

  // The first left click on the icon shows the whole menu, hanging from the click point.
  const int x = (icon.left + icon.right) / 2;
  const int y = (icon.top + icon.bottom) / 2;
  ASSERT_EQ(runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                .exitStatus,
            0);
  std::optional<Screen::Box> box;
  ASSERT_TRUE(HushwickDesktop::waitUntil([&] { return (box = shownPopupMenu()).has_value(); }))
      << "no menu opened on a left click";
  const auto menu = settled(prefix + "-7-menu", *box);
  ASSERT_TRUE(menu) << "the menu never settled";
  EXPECT_TRUE(box->left - 2 <= x && x <= box->right + 2 && box->top - 2 <= y &&
              y <= box->bottom + 2)
      << "the menu (" << box->left << ", " << box->top << ")–(" << box->right << ", " << box->bottom
      << ") is not at the click (" << x << ", " << y << ")";
  EXPECT_TRUE(box->left >= 0 && box->top >= 0 && box->right <= w && box->bottom <= h)
      << "the menu runs off the screen";
  // Status, last event, "Launch at login", "Quit Hushwick": the first two are greyed, grey on
  // dark grey in Breeze Dark. Read inside the menu's frame, whose sides would ink every row.
  const Screen::Box inside{box->left + 3, box->top + 3, box->right - 3, box->bottom - 3};
  EXPECT_GE(inkedLines(*menu, inside, 50.0), 4) << "the menu's rows are not drawn";
  // In the panel's look: GTK follows Plasma's colours through the desktop's GTK settings.
  const double menuLuma = Screen::luma(menu->commonColour(*box));
  if (c.dark) {
    EXPECT_LT(menuLuma, 100.0) << "a light menu in Breeze Dark";
  } else {
    EXPECT_GT(menuLuma, 160.0) << "a dark menu in Breeze";
  }

  // Up from nothing selected is the last row, "Quit Hushwick"; it ends the program and the icon
  // goes.
  ASSERT_EQ(runCommand({"xdotool", "key", "Up", "Return"}).exitStatus, 0);
  EXPECT_EQ(hushwick.waitForExit(std::chrono::steady_clock::now() + 10s), 0);
  ASSERT_TRUE(pointerTo(w / 2, h / 2));
  EXPECT_TRUE(shotWhen(prefix + "-8-quit", [&](const Screen& s) {
    return s.changedPixels(*empty, strip) < 5;
  })) << "the icon stayed after Quit Hushwick";
  // Nothing but the program's own lines: no toolkit warning at any point, quitting included.
  for (const auto& line : foreignLines(readFile(logPath()))) {
    ADD_FAILURE() << "not one of the program's lines: " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Plasma, PlasmaTest,
                         ::testing::Values(PlasmaCase{"breeze-bottom", Edge::bottom, false},
                                           PlasmaCase{"breeze-top", Edge::top, false},
                                           PlasmaCase{"breeze-left", Edge::left, false},
                                           PlasmaCase{"breeze-dark-bottom", Edge::bottom, true},
                                           PlasmaCase{"breeze-dark-right", Edge::right, true}),
                         [](const auto& p) {
                           std::string name = p.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace hushwick::test_support
