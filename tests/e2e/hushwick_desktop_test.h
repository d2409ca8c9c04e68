// SPDX-License-Identifier: MIT
#pragma once

// The fixture every end-to-end suite starts from: the one desktop of the test program (see
// desktop_environment.h), put back into the same state before each test, and the ways a test
// waits for what the program shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "desktop_environment.h"
#include "hushwick_desktop.h"

namespace hushwick::test_support {

// Each test begins in the same world: every server up, the headset plugged in and live, no
// call, Accessibility on, no battery reported, no notification, no login item, the browser on
// the meeting page with the microphone live, and the program not running. Tests arrange what
// differs, then launch.
class HushwickDesktopTest : public ::testing::Test {
 protected:
  using milliseconds = std::chrono::milliseconds;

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
    ASSERT_TRUE(desktop().setAccessibilityEnabled(true));
    desktop().removeHeadsetBattery();
    ASSERT_TRUE(desktop().clearNotifications());
    std::filesystem::remove(desktop().autostartEntry());
    if (desktop().page().buttonName() != kMuteLabel) {
      ASSERT_TRUE(desktop().showPage(kMeetingPage)) << desktop().session().chromiumLog();
    }
    ASSERT_TRUE(desktop().page().waitForButtonName(kMuteLabel, std::chrono::seconds(30)))
        << "the meeting page's button never appeared:\n"
        << desktop().session().chromiumLog();
  }

  void TearDown() override {
    if (!environment->missing().empty()) return;
    // A browser left frozen by a failed test would hang every test after it.
    if (browserStopped_) continueBrowser();
    const std::optional<int> status = desktop().stopHushwick(SIGTERM);
    if (launched_) checkEnd(status);
    if (HasFailure()) std::cout << "hushwick's log:\n" << desktop().hushwickLog() << std::flush;
  }

  // What a suite requires of how the program ended (`status`, none when it had to be killed),
  // once the test launched it.
  virtual void checkEnd(const std::optional<int>& status) { static_cast<void>(status); }

  static HushwickDesktop& desktop() { return environment->desktop(); }

  ::testing::AssertionResult launch() {
    const std::string failure = desktop().startHushwick();
    if (!failure.empty()) return ::testing::AssertionFailure() << failure;
    launched_ = true;
    return ::testing::AssertionSuccess();
  }

  // Waits until the menu satisfies `done`; the menu as last read for the failure message.
  ::testing::AssertionResult menuBecomes(const std::function<bool(const Labels&)>& done,
                                         milliseconds limit = HushwickDesktop::kLimit) {
    if (desktop().waitForMenu(done, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the menu reads:" << printed(desktop().menuLabels());
  }
  ::testing::AssertionResult eventBecomes(const std::string& message,
                                          milliseconds limit = HushwickDesktop::kLimit) {
    return menuBecomes([&](const Labels& rows) { return eventIs(rows, message); }, limit);
  }
  ::testing::AssertionResult statusBecomes(const std::string& status,
                                           milliseconds limit = HushwickDesktop::kLimit) {
    return menuBecomes([&](const Labels& rows) { return !rows.empty() && rows[0] == status; },
                       limit);
  }

  // Makes a headset press and waits until the coordinator notes `message` for it. During a call
  // the poll may note the meeting's state right after the press (a label the browser has not
  // updated yet reads as the old state for a moment), so the press's own note is looked for in
  // the log rather than in the last-event row.
  ::testing::AssertionResult pressNoted(bool (HushwickDesktop::*press)(),
                                        const std::string& message,
                                        milliseconds limit = HushwickDesktop::kLimit) {
    const auto notes = [&] {
      const auto lines = desktop().hushwickLogLines("coordinator");
      return std::count(lines.begin(), lines.end(), message);
    };
    const auto before = notes();
    if (!(desktop().*press)()) return ::testing::AssertionFailure() << "no press could be made";
    if (desktop().waitUntil([&] { return notes() > before; }, limit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "\"" << message
           << "\" was never noted; the menu reads:" << printed(desktop().menuLabels());
  }

  // Waits until the headset's input reads as muted (volume 0 or the mute flag) or as live.
  ::testing::AssertionResult headsetBecomes(bool muted) {
    std::optional<HushwickDesktop::HeadsetInput> input;
    if (desktop().waitUntil([&] {
          input = desktop().headsetInput();
          return input && (input->volumePercent == 0 || input->muted) == muted;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the headset's input is at " << (input ? input->volumePercent : -1) << "%"
           << (input && input->muted ? ", muted" : "");
  }

  // Waits for a line of `category` that starts with `start`; the line, or empty.
  static std::string logLineBecomes(const std::string& category, const std::string& start) {
    std::string found;
    desktop().waitUntil([&] {
      for (const auto& line : desktop().hushwickLogLines(category)) {
        if (line.starts_with(start)) found = line;
      }
      return !found.empty();
    });
    return found;
  }

  // The whole browser, renderers and helpers with it, as a debugger or a hung machine would;
  // continued at the end of the test whatever happens.
  bool stopBrowser() {
    browserStopped_ = ::killpg(desktop().session().chromiumPid(), SIGSTOP) == 0;
    return browserStopped_;
  }
  bool continueBrowser() {
    browserStopped_ = false;
    return ::killpg(desktop().session().chromiumPid(), SIGCONT) == 0;
  }

 private:
  bool launched_ = false;
  bool browserStopped_ = false;
};

}  // namespace hushwick::test_support
