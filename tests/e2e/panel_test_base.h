// SPDX-License-Identifier: MIT
#pragma once

// What the suites that put the program on real panels share: the world each test starts from, a
// panel in place of the tests' own tray host, screenshots taken once they show something, and
// the icon and menu judged from their pixels. Include it after the program's `environment` (a
// DesktopEnvironment, e.g. from desktop_environment.h) is declared.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hushwick_desktop.h"
#include "linux/system/glib_glue.h"
#include "panel_screen.h"
#include "private_desktop_environment.h"
#include "spawned_program.h"

namespace hushwick::test_support::panel_tests {

using namespace std::chrono_literals;
using linux_platform::GErrorSlot;
using linux_platform::GVariantPtr;

constexpr const char* kInstanceName = "io.hushwick.Hushwick";

inline HushwickDesktop& desktop() { return environment->desktop(); }

inline std::string shotPath(const std::string& name) {
  return std::string(HUSHWICK_PANEL_SHOTS) + "/" + name + ".png";
}

inline int countLines(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The world every test here starts from: the headset plugged in and live, no call, no battery,
// no notification, Accessibility on, the program not running.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!environment->missing().empty()) {
      GTEST_SKIP() << environment->missing() << " is not installed";
    }
    ASSERT_TRUE(environment->failure().empty()) << environment->failure();
    desktop().endCall();
    ASSERT_TRUE(desktop().plugInHeadset());
    ASSERT_TRUE(desktop().pressUnmute());
    ASSERT_TRUE(desktop().setAccessibilityEnabled(true));
    desktop().removeHeadsetBattery();
    if (usesTheTestsNotificationServer()) {
      ASSERT_TRUE(desktop().clearNotifications());
    }
  }

  // Whether the tests' notification server is the session's (a desktop shell brings its own).
  [[nodiscard]] virtual bool usesTheTestsNotificationServer() const { return true; }

  void TearDown() override {
    if (!environment->missing().empty()) return;
    if (HasFailure()) std::cout << "hushwick's log:\n" << desktop().hushwickLog() << std::flush;
    desktop().stopHushwick(SIGTERM);
  }
};

// The program started by the test itself and judged from screenshots, under whatever tray the
// suite puts up.
class ScreenTestBase : public DesktopTest {
 protected:
  void TearDown() override {
    if (HasFailure() && environment->missing().empty()) {
      std::cout << "hushwick's log:\n" << readFile(logPath()) << std::flush;
    }
    hushwick.stop(SIGTERM);
    DesktopTest::TearDown();
  }

  [[nodiscard]] std::string logPath() const { return desktop().dir() + "/hushwick-panel.log"; }

  bool startHushwick() { return hushwick.start({HUSHWICK_PROGRAM}, logPath()); }

  [[nodiscard]] std::vector<std::string> trayLog() const {
    std::vector<std::string> lines;
    const std::string text = readFile(logPath());
    const std::string prefix = "hushwick[tray] ";
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
      at = end + 1;
    }
    return lines;
  }

  // A screenshot taken once `done` holds for it, within `limit`.
  std::optional<Screen> shotWhen(const std::string& name,
                                 const std::function<bool(const Screen&)>& done,
                                 std::chrono::milliseconds limit = 15s) {
    std::optional<Screen> shot;
    HushwickDesktop::waitUntil(
        [&] {
          shot = Screen::take(shotPath(name));
          return shot && done(*shot);
        },
        limit);
    if (shot && done(*shot)) return shot;
    return std::nullopt;
  }

  // Waits until two screenshots in a row agree within `area`: the panel has drawn itself.
  std::optional<Screen> settled(const std::string& name, const Screen::Box& area,
                                std::chrono::milliseconds limit = 15s) {
    std::optional<Screen> previous;
    return shotWhen(
        name,
        [&](const Screen& now) {
          const bool same = previous && now.changedPixels(*previous, area, 8) == 0;
          previous = now;
          return same;
        },
        limit);
  }

  SpawnedProgram hushwick;
};

// A desktop whose tray is a real panel: the test tray host gives the watcher name up, and the
// browser goes so that nothing but the panel is on the screen.
class PanelTestBase : public ScreenTestBase {
 protected:
  void SetUp() override {
    ScreenTestBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    desktop().closeBrowser();
    desktop().tray().stop();
    ASSERT_TRUE(HushwickDesktop::waitUntil(
        [] { return !sessionNameHasOwner("org.kde.StatusNotifierWatcher"); }));
  }

  void TearDown() override {
    if (HasFailure() && environment->missing().empty()) {
      std::cout << "the panel's log:\n" << panel.log() << std::flush;
    }
    ScreenTestBase::TearDown();
    panel.stop();
    if (!environment->missing().empty()) return;
    EXPECT_EQ(desktop().tray().start(desktop().session().sessionBusAddress()), "");
  }

  Panel panel;
};

// The labels of the menu the program serves (what the panel shows), separators as "---": its
// dbusmenu read the way panels read it.
inline std::vector<std::string> servedMenu(pid_t program) {
  std::vector<std::string> labels;
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(program) + "-1";
  const GVariantPtr reply(g_dbus_connection_call_sync(
      desktop().session().sessionConnection(), name.c_str(), "/MenuBar", "com.canonical.dbusmenu",
      "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return labels;
  GVariantPtr children;
  g_variant_get(reply.get(), "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
  for (gsize i = 0; children && i < g_variant_n_children(children.get()); ++i) {
    GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    GVariantPtr child(g_variant_get_variant(boxed.get()));
    GVariantPtr properties(g_variant_get_child_value(child.get(), 1));
    const char* type = nullptr;
    const char* label = nullptr;
    gboolean visible = TRUE;
    g_variant_lookup(properties.get(), "visible", "b", &visible);
    if (visible == FALSE) continue;
    if (g_variant_lookup(properties.get(), "type", "&s", &type) &&
        std::string(type) == "separator") {
      labels.emplace_back("---");
    } else if (g_variant_lookup(properties.get(), "label", "&s", &label)) {
      labels.emplace_back(label);
    }
  }
  return labels;
}

// Lines of ink inside `area` of `shot`: runs of pixel rows holding a pixel more than `ink` away
// from the area's most common colour (text on a menu; its faint borders and separators do not
// count, nor does a rule of one or two rows that some themes draw darker), each as its first and
// one past its last row. A dark theme's greyed rows need a lower `ink`.
inline std::vector<std::pair<int, int>> inkedRuns(const Screen& shot, const Screen::Box& area,
                                                  double ink = 80.0) {
  constexpr int kRuleRows = 3;
  const double background = Screen::luma(shot.commonColour(area));
  std::vector<std::pair<int, int>> runs;
  bool inLine = false;
  for (int y = area.top; y < area.bottom; ++y) {
    bool inked = false;
    for (int x = area.left; x < area.right && !inked; ++x) {
      inked = std::abs(Screen::luma(shot.at(x, y)) - background) > ink;
    }
    if (inked && !inLine) runs.emplace_back(y, y + 1);
    if (inked) runs.back().second = y + 1;
    if (!inked && inLine && runs.back().second - runs.back().first < kRuleRows) runs.pop_back();
    inLine = inked;
  }
  if (inLine && runs.back().second - runs.back().first < kRuleRows) runs.pop_back();
  return runs;
}

inline int inkedLines(const Screen& shot, const Screen::Box& area, double ink = 80.0) {
  return static_cast<int>(inkedRuns(shot, area, ink).size());
}

// The icon's strongest difference in brightness from `background`, 0...255.
inline double contrastWith(const Screen& shot, const Screen::Box& icon, double background) {
  double most = 0.0;
  for (int y = icon.top; y < icon.bottom; ++y) {
    for (int x = icon.left; x < icon.right; ++x) {
      most = std::max(most, std::abs(Screen::luma(shot.at(x, y)) - background));
    }
  }
  return most;
}

// Pixels of the live icon that stood out from `backdrop` and are backdrop once muted: the gap
// the slash cuts through the head.
inline int slashGap(const Screen& live, const Screen& muted, const Screen::Box& icon,
                    double backdrop) {
  const double standsOut = contrastWith(live, icon, backdrop);
  int gap = 0;
  for (int y = icon.top; y < icon.bottom; ++y) {
    for (int x = icon.left; x < icon.right; ++x) {
      const double was = std::abs(Screen::luma(live.at(x, y)) - backdrop);
      const double now = std::abs(Screen::luma(muted.at(x, y)) - backdrop);
      if (was > standsOut * 0.6 && now < standsOut * 0.3) ++gap;
    }
  }
  return gap;
}

// The lines of `log` that are not the program's own ("hushwick[…] …"): toolkit warnings.
inline std::vector<std::string> foreignLines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("hushwick[")) out.push_back(line);
  }
  return out;
}

}  // namespace hushwick::test_support::panel_tests
