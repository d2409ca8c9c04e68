// SPDX-License-Identifier: MIT
// The tray program on GNOME Shell 43 (X11, under Xvfb) with the AppIndicator extension, judged
// from screenshots of its top bar: the icon, its contrast, the slash's gap, its colours in a
// call, the menu the extension draws on a left click and Quit from it; the icon drawn after
// every start and every change, many times in a row; and, with the extension switched off, the
// notification the shell shows instead. The shell is started once for the whole program, the
// tray program once per test. Screenshots go to out/panels/.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gnome_shell.h"
#include "private_desktop_environment.h"

namespace hushwick::test_support {

// No browser: the tests here look at the shell alone.
inline DesktopEnvironment* const environment = dynamic_cast<DesktopEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment(nullptr)));

}  // namespace hushwick::test_support

#include "panel_test_base.h"

namespace hushwick::test_support {
namespace {

using namespace std::chrono_literals;
using namespace panel_tests;

// The shell takes the tray and the notifications over from the desktop's own stand-ins, once,
// after the desktop is up.
class GnomeShellEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    missing_ = GnomeShell::missingProgram();
    if (!missing_.empty() || !environment->missing().empty() || !environment->failure().empty()) {
      return;
    }
    desktop().tray().stop();
    desktop().stopNotificationServer();
    failure_ = shell.start(desktop().dir());
  }
  void TearDown() override { shell.stop(); }

  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }

  GnomeShell shell;

 private:
  std::string missing_;
  std::string failure_;
};

GnomeShellEnvironment* const gnome = dynamic_cast<GnomeShellEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new GnomeShellEnvironment));

// The right half of the top bar, where the extension puts the icons (right of the clock, which
// changes by itself every minute and stays out of it), and the screen below it, where the menu
// hangs.
constexpr int kTrayLeft = 760;

Screen::Box trayStrip(const Screen& s) { return {kTrayLeft, 0, s.width(), GnomeShell::kBarHeight}; }
Screen::Box belowTray(const Screen& s) {
  return {kTrayLeft, GnomeShell::kBarHeight, s.width(), s.height() / 2};
}

// Pixels of `area` in a strong red or a strong green: the icon's colours in a call.
struct Tints {
  int red = 0;
  int green = 0;
};
Tints tintsIn(const Screen& s, const Screen::Box& area) {
  Tints t;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const std::uint32_t p = s.at(x, y);
      const int r = static_cast<int>((p >> 16U) & 0xFFU);
      const int g = static_cast<int>((p >> 8U) & 0xFFU);
      const int b = static_cast<int>(p & 0xFFU);
      if (r > 120 && r > g + 60 && r > b + 60) ++t.red;
      if (g > 100 && g > r + 40 && g > b + 20) ++t.green;
    }
  }
  return t;
}

// What the shell wrote about tray items since `from`: its JS errors and the extension's
// warnings, the only traces left when it stops drawing an item.
std::vector<std::string> trayComplaints(std::size_t from) {
  std::vector<std::string> out;
  std::istringstream lines(gnome->shell.logSince(from));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("JS ERROR") != std::string::npos ||
        line.find("Ubuntu-AppIndicators-WARNING") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// Each test starts from the shell's top bar without the icon, the tray extension on.
class GnomeShellTest : public PanelTestBase {
 protected:
  // Not PanelTestBase's own: the shell keeps the tray, and the tests' host never comes back.
  void SetUp() override {
    if (!gnome->missing().empty()) GTEST_SKIP() << gnome->missing() << " is not installed";
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): PanelTestBase's own hands the tray back
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(gnome->failure().empty()) << gnome->failure();
    ASSERT_TRUE(gnome->shell.running()) << gnome->shell.log();
    ASSERT_TRUE(gnome->shell.setTrayEnabled(true));
    logStart = gnome->shell.log().size();
  }

  void TearDown() override {
    if (HasFailure() && gnome->missing().empty()) {
      std::cout << "hushwick's log:\n"
                << readFile(logPath()) << "\nthe shell's log since the test began:\n"
                << gnome->shell.logSince(logStart) << std::flush;
    }
    hushwick.stop(SIGTERM);
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): PanelTestBase's own hands the tray back
    if (gnome->missing().empty()) DesktopTest::TearDown();
  }

  // A top bar that has stopped changing (the icon of an earlier test gone).
  std::optional<Screen> emptyBar(const std::string& name) {
    const auto first = Screen::take();
    if (!first) return std::nullopt;
    return settled(name, trayStrip(*first));
  }

  // The icon's box once at least `pixels` of the bar differ from `empty`, and still differ a
  // moment later: the icon was seen to vanish a second after the extension first drew it, when
  // it read the icon again.
  std::optional<Screen::Box> iconDrawn(const std::string& name, const Screen& empty,
                                       std::optional<Screen>* shot = nullptr) {
    const Screen::Box strip = trayStrip(empty);
    const auto drawn = [&](const Screen& s) { return s.changedPixels(empty, strip) >= 30; };
    if (!shotWhen(name, drawn)) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + kStaysDrawn;
    HushwickDesktop::waitUntil([&] { return std::chrono::steady_clock::now() >= until; },
                               kStaysDrawn + 1s);
    auto later = shotWhen(name, drawn, 1s);
    if (!later) return std::nullopt;
    const Screen::Box box = later->changedBox(empty, strip);
    if (shot != nullptr) *shot = later;
    return box;
  }

  static constexpr auto kStaysDrawn = 1500ms;
  std::size_t logStart = 0;
};

TEST_F(GnomeShellTest, IconContrastsShowsTheSlashAndTheCallOpensTheMenuAndQuits) {
  const auto empty = emptyBar("gnome-0-empty");
  ASSERT_TRUE(empty) << "the top bar never settled";
  const Screen::Box strip = trayStrip(*empty);

  // The icon appears in the top bar, as tall as the bar at most.
  ASSERT_TRUE(startHushwick());
  std::optional<Screen> live;
  const auto icon = iconDrawn("gnome-1-live", *empty, &live);
  ASSERT_TRUE(icon) << "no icon stayed in the top bar";
  EXPECT_LE(icon->height(), GnomeShell::kBarHeight);
  EXPECT_LE(icon->width(), 2 * GnomeShell::kBarHeight);

  // Outside a call it stands out from the black bar, recoloured to the bar's text colour (the
  // extension shows it at about 70 %).
  const double bar = Screen::luma(empty->commonColour(strip));
  EXPECT_LT(bar, 60.0) << "the top bar is not dark";
  EXPECT_GE(contrastWith(*live, *icon, bar), 100.0) << "the icon barely differs from the top bar";

  // Muted, the slash and its gap show.
  ASSERT_TRUE(desktop().pressMute());
  const auto muted = shotWhen("gnome-2-muted",
                              [&](const Screen& s) { return s.changedPixels(*live, *icon) >= 10; });
  ASSERT_TRUE(muted) << "the icon did not change when muted";
  EXPECT_GE(slashGap(*live, *muted, *icon, bar), 6) << "no gap beside the slash";

  // In a call: red while muted, green once live again. GNOME adds its own microphone indicator
  // then, which moves the icons left: the colours are looked for along the whole strip.
  ASSERT_TRUE(desktop().startCall());
  EXPECT_TRUE(shotWhen("gnome-3-call-muted", [&](const Screen& s) {
    const Tints t = tintsIn(s, strip);
    return t.red >= 20 && t.green < 5;
  })) << "no red icon while muted in a call";
  ASSERT_TRUE(desktop().pressUnmute());
  EXPECT_TRUE(shotWhen("gnome-4-call-live", [&](const Screen& s) {
    const Tints t = tintsIn(s, strip);
    return t.green >= 20 && t.red < 5;
  })) << "no green icon while live in a call";
  desktop().endCall();
  ASSERT_TRUE(shotWhen("gnome-5-after-call", [&](const Screen& s) {
    const Tints t = tintsIn(s, strip);
    return t.red < 5 && t.green < 5 && s.changedPixels(*live, strip) < 10;
  })) << "the icon did not go back to its look outside a call";

  // A left click: the extension draws the item's menu inside the shell, below the icon, with
  // every row.
  const int x = (icon->left + icon->right) / 2;
  const int y = (icon->top + icon->bottom) / 2;
  ASSERT_EQ(runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                .exitStatus,
            0);
  const Screen::Box below = belowTray(*empty);
  ASSERT_TRUE(shotWhen("gnome-6-menu", [&](const Screen& s) {
    return s.changedPixels(*empty, below) >= 400;
  })) << "no menu opened on a left click";
  const auto menu = settled("gnome-6-menu", below);
  ASSERT_TRUE(menu) << "the menu never settled";
  const Screen::Box box = menu->changedBox(*empty, below);
  EXPECT_TRUE(box.top >= GnomeShell::kBarHeight && box.top <= GnomeShell::kBarHeight + 40)
      << "the menu does not hang from the bar: its first row is at " << box.top;
  EXPECT_TRUE(box.left <= x && x <= box.right) << "the menu is not below the icon";
  // Status, last event, "Launch at login", "Quit Hushwick".
  EXPECT_GE(inkedLines(*menu, box), 4) << "the menu's rows are not all drawn";
  const auto served = servedMenu(hushwick.pid());
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.back(), "Quit Hushwick");

  // The last row drawn is "Quit Hushwick": a click on it ends the program, cleanly.
  const auto runs = inkedRuns(*menu, box);
  ASSERT_FALSE(runs.empty());
  const int quitY = (runs.back().first + runs.back().second) / 2;
  ASSERT_EQ(runCommand({"xdotool", "mousemove", std::to_string((box.left + box.right) / 2),
                        std::to_string(quitY), "click", "1"})
                .exitStatus,
            0);
  EXPECT_EQ(hushwick.waitForExit(std::chrono::steady_clock::now() + 10s), 0)
      << "Quit Hushwick did not end the program cleanly";
  // Where the icon and the menu were (the shell may show something else elsewhere meanwhile).
  int left = -1;
  EXPECT_TRUE(shotWhen("gnome-7-quit",
                       [&](const Screen& s) {
                         left = s.changedPixels(*empty, *icon) + s.changedPixels(*empty, box);
                         return left < 5;
                       }))
      << "the icon or the menu stayed after Quit Hushwick: " << left << " pixels";

  for (const auto& line : foreignLines(readFile(logPath()))) {
    ADD_FAILURE() << "not one of the program's lines: " << line;
  }
  for (const auto& line : trayComplaints(logStart)) ADD_FAILURE() << "the shell: " << line;
}

// How many starts (each with a change of the icon) in a row; HUSHWICK_GNOME_ROUNDS sets it.
int rounds() {
  const char* set = std::getenv("HUSHWICK_GNOME_ROUNDS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : 5;
}

// The extension once stopped drawing the icon about a second after it first drew it, in some
// starts and not others: start after start, and a change of the icon in each, it is drawn.
TEST_F(GnomeShellTest, IconIsDrawnAfterEveryStartAndEveryChange) {
  const auto empty = emptyBar("gnome-rounds-0-empty");
  ASSERT_TRUE(empty) << "the top bar never settled";
  const Screen::Box strip = trayStrip(*empty);
  const int n = rounds();
  for (int round = 1; round <= n; ++round) {
    SCOPED_TRACE("start " + std::to_string(round) + " of " + std::to_string(n));
    const std::string name = "gnome-rounds-" + std::to_string(round);
    ASSERT_TRUE(startHushwick());
    std::optional<Screen> shown;
    ASSERT_TRUE(iconDrawn(name + "-start", *empty, &shown)) << "no icon after the start";
    // Every other round muted, the others live again: each a new picture to send.
    ASSERT_TRUE(round % 2 == 1 ? desktop().pressMute() : desktop().pressUnmute());
    ASSERT_TRUE(shotWhen(name + "-change", [&](const Screen& s) {
      return s.changedPixels(*shown, strip) >= 10;
    })) << "the icon did not change";
    ASSERT_TRUE(iconDrawn(name + "-change", *empty)) << "no icon after the change";
    ASSERT_EQ(hushwick.stop(SIGTERM), 0) << readFile(logPath());
    for (const auto& line : foreignLines(readFile(logPath()))) {
      ADD_FAILURE() << "not one of the program's lines: " << line;
    }
    ASSERT_TRUE(shotWhen(name + "-gone", [&](const Screen& s) {
      return s.changedPixels(*empty, strip) < 5;
    })) << "the icon stayed after the program ended";
  }
  for (const auto& line : trayComplaints(logStart)) ADD_FAILURE() << "the shell: " << line;
}

// Without the tray extension GNOME has no tray at all: a few seconds after start-up the shell
// shows the program's notice of how to get the icon, and the program goes on running.
TEST_F(GnomeShellTest, WithoutTheTrayExtensionTheShellShowsHowToGetTheIcon) {
  ASSERT_TRUE(gnome->shell.setTrayEnabled(false));
  // A new login: the notice is given once per login.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  std::filesystem::remove(std::string(runtime) + "/hushwick-told-no-tray");
  ASSERT_TRUE(startHushwick());
  EXPECT_TRUE(HushwickDesktop::waitUntil(
      [&] { return countLines(trayLog(), "No tray to show the icon in") > 0; }, 15s))
      << readFile(logPath());
  std::vector<std::string> texts;
  const auto shown = [&](const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(HushwickDesktop::waitUntil(
      [&] {
        texts = gnome->shell.shownTexts();
        return shown("Hushwick is running without its icon");
      },
      30s))
      << "the shell shows no notice:" << printed(texts);
  Screen::take(shotPath("gnome-no-tray"));
  EXPECT_TRUE(shown("gnome-shell-extension-appindicator")) << printed(texts);
  EXPECT_TRUE(shown("keeps Teams in step")) << printed(texts);
  EXPECT_TRUE(hushwick.running());
  EXPECT_EQ(hushwick.stop(SIGTERM), 0);
  for (const auto& line : foreignLines(readFile(logPath()))) {
    ADD_FAILURE() << "not one of the program's lines: " << line;
  }
  EXPECT_TRUE(gnome->shell.setTrayEnabled(true));
}

}  // namespace
}  // namespace hushwick::test_support
