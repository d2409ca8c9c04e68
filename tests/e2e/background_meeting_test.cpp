// SPDX-License-Identifier: MIT
// The meeting behind other windows: Chromium stops rendering the page of a window that is
// covered, minimized or on another workspace, and with it stops bringing the page's
// accessibility tree up to date. Headset presses must still leave the page in the state asked
// for, and during a call the page's own changes must still reach the headset. What the page did
// is read from the stamp each click leaves in its window title, as the X server has it, never
// from the accessibility tree that may lag behind. Firefox ESR, started as users start it, takes
// the same steps: it keeps a covered page's tree current, and must stay right whatever is done
// for Chromium's sake; minimized or on another workspace its tree falls behind too, and no hit
// test hurries it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "covering_window.h"
#include "hushwick_desktop.h"
#include "hushwick_desktop_test.h"
#include "linux/atspi/x11_desktop_windows.h"
#include "meeting_page.h"
#include "user_browser.h"

namespace hushwick::test_support {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kKeepRendering = "--disable-backgrounding-occluded-windows";
// How long the headset may hold a state the page no longer has.
constexpr milliseconds kFollowLimit = seconds(2);
constexpr const char* kTeamsTitle = "Microsoft Teams";

// The browser that shows the meeting: the desktop's Chromium, with `flags` besides its usual
// ones, or Firefox ESR in its place.
struct Browser {
  const char* name;
  UserBrowser::Engine engine;
  std::vector<std::string> flags;
};

void PrintTo(const Browser& browser, std::ostream* out) { *out << browser.name; }

class BackgroundMeetingTest : public HushwickDesktopTest {
 protected:
  void TearDown() override {
    HushwickDesktopTest::TearDown();
    firefoxPage_.reset();
    firefox_.reset();
  }

  // The meeting shown by `browser` alone: a Chromium started afresh when it has flags, or
  // Firefox with the desktop's Chromium closed, so that the program finds no other meeting.
  ::testing::AssertionResult showMeetingIn(const Browser& browser) {
    if (browser.engine == UserBrowser::Engine::chromium) {
      return browser.flags.empty() ? ::testing::AssertionSuccess() : showMeeting(browser.flags);
    }
    desktop().closeBrowser();
    firefox_ = std::make_unique<UserBrowser>(desktop().dir());
    if (!firefox_->start(desktop().pageUrl(kMeetingPage), {.engine = browser.engine},
                         kTeamsTitle)) {
      return ::testing::AssertionFailure() << "Firefox did not show Teams:\n" << firefox_->log();
    }
    if (!firefox_->waitOnAccessibilityBus()) {
      return ::testing::AssertionFailure() << "Firefox never joined the accessibility bus";
    }
    firefoxPage_ = std::make_unique<MeetingPage>(firefox_->pid());
    if (!firefoxPage_->waitForButtonName(kMuteLabel, seconds(30))) {
      return ::testing::AssertionFailure() << "the meeting's button never appeared";
    }
    return ::testing::AssertionSuccess();
  }

  // The browser showing the meeting, and its page as a screen reader reaches it.
  [[nodiscard]] pid_t browserPid() const {
    return firefox_ ? firefox_->pid() : desktop().session().chromiumPid();
  }
  MeetingPage& page() { return firefoxPage_ ? *firefoxPage_ : desktop().page(); }

  // Whether the page is muted, from its window's title: "muted after click 3 | …" or "live after
  // click 4 | …"; a title without a stamp is the page as loaded, live. None when no window of
  // the browser shows the meeting.
  [[nodiscard]] std::optional<bool> pageMuted() const {
    linux_platform::X11DesktopWindows screen;
    const pid_t browser = browserPid();
    for (const auto& window : screen.windows()) {
      if (window.processIdentifier != browser) continue;
      if (window.title.find(kTeamsTitle) == std::string::npos) continue;
      return window.title.starts_with("muted after click");
    }
    return std::nullopt;
  }

  [[nodiscard]] ::testing::AssertionResult pageBecomes(
      bool muted, milliseconds limit = HushwickDesktop::kLimit) const {
    if (HushwickDesktop::waitUntil([&] { return pageMuted() == muted; }, limit)) {
      return ::testing::AssertionSuccess();
    }
    const auto now = pageMuted();
    return ::testing::AssertionFailure()
           << "the page stayed " << (now ? (*now ? "muted" : "live") : "without a window");
  }

  // The browser started afresh, with `flags`, on the meeting page.
  static ::testing::AssertionResult showMeeting(const std::vector<std::string>& flags) {
    if (!desktop().showPage(kMeetingPage, flags)) {
      return ::testing::AssertionFailure() << desktop().session().chromiumLog();
    }
    if (!desktop().page().waitForButtonName(kMuteLabel, seconds(30))) {
      return ::testing::AssertionFailure() << "the meeting's button never appeared";
    }
    return ::testing::AssertionSuccess();
  }

  // Mute, unmute, mute again from the headset: the page ends in each asked state.
  void muteUnmuteMute() {
    const struct Step {
      const char* name;
      bool (HushwickDesktop::*press)();
      const char* event;
      bool muted;
    } steps[] = {
        {"mute", &HushwickDesktop::pressMute, "Mute → Teams", true},
        {"unmute", &HushwickDesktop::pressUnmute, "Unmute → Teams", false},
        {"mute again", &HushwickDesktop::pressMute, "Mute → Teams", true},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_TRUE(pressNoted(step.press, step.event));
      EXPECT_TRUE(pageBecomes(step.muted));
    }
  }

  // The page's own button clicked (as the user in front of it does, or as a moderator's mute
  // does to a page out of sight): the headset takes the page's new state within kFollowLimit,
  // and keeps it as long as the page does.
  void pageClickReachesTheHeadset() {
    const auto before = pageMuted();
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(page().pressButton());
    ASSERT_TRUE(pageBecomes(!*before));
    EXPECT_TRUE(headsetFollows(!*before, kFollowLimit));
    // A second later the poll has read the page again: nothing undoes the copy.
    EXPECT_FALSE(
        HushwickDesktop::waitUntil([&] { return headsetMuted() != !*before; }, kFollowLimit))
        << "the headset left the page's state";
  }

  static std::optional<bool> headsetMuted() {
    const auto input = desktop().headsetInput();
    if (!input) return std::nullopt;
    return input->volumePercent == 0 || input->muted;
  }

  static ::testing::AssertionResult headsetFollows(bool muted, milliseconds limit) {
    if (HushwickDesktop::waitUntil([&] { return headsetMuted() == muted; }, limit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the headset is still " << (headsetMuted() == true ? "muted" : "live");
  }

 private:
  std::unique_ptr<UserBrowser> firefox_;
  std::unique_ptr<MeetingPage> firefoxPage_;
};

class CoveredMeetingTest : public BackgroundMeetingTest,
                           public ::testing::WithParamInterface<Browser> {
 protected:
  void SetUp() override {
    BackgroundMeetingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(showMeetingIn(GetParam()));
  }
  void TearDown() override {
    BackgroundMeetingTest::TearDown();
    // The next test finds the browser as the others start it.
    if (GetParam().engine != UserBrowser::Engine::chromium || !GetParam().flags.empty()) {
      desktop().showPage(kMeetingPage);
    }
  }
};

TEST_P(CoveredMeetingTest, HeadsetPressesLeaveTheCoveredMeetingInTheAskedState) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  const CoveringWindow editor;
  ASSERT_TRUE(editor.covers());
  muteUnmuteMute();
}

TEST_P(CoveredMeetingTest, InACallTheMeetingsOwnClicksReachTheHeadsetCoveredOrNot) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(desktop().startCall());
  ASSERT_TRUE(statusBecomes("On a call — live"));
  {
    SCOPED_TRACE("covered");
    const CoveringWindow editor;
    ASSERT_TRUE(editor.covers());
    pageClickReachesTheHeadset();
  }
  SCOPED_TRACE("back in front");
  pageClickReachesTheHeadset();
}

std::string browserName(const ::testing::TestParamInfo<Browser>& browser) {
  return browser.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Chromium, CoveredMeetingTest,
    ::testing::Values(Browser{"WithoutTheFlag", UserBrowser::Engine::chromium, {}},
                      Browser{"KeptRendering", UserBrowser::Engine::chromium, {kKeepRendering}}),
    browserName);
INSTANTIATE_TEST_SUITE_P(Firefox, CoveredMeetingTest,
                         ::testing::Values(Browser{"Esr", UserBrowser::Engine::firefox, {}}),
                         browserName);

// A real window manager (openbox) places the browser's window: minimized, then on another
// workspace.
class ManagedMeetingTest : public BackgroundMeetingTest,
                           public ::testing::WithParamInterface<Browser> {
 protected:
  void SetUp() override {
    BackgroundMeetingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!haveProgram("openbox") || !haveProgram("xdotool")) {
      GTEST_SKIP() << "openbox or xdotool is not installed";
    }
    ASSERT_TRUE(showMeetingIn(GetParam()));
    SpawnedProgram::Options options;
    options.outputPath = desktop().dir() + "/openbox.log";
    options.ownProcessGroup = true;
    ASSERT_TRUE(windowManager_.start({"openbox", "--sm-disable"}, options));
    // Managing: the browser's window has a frame and a workspace. The window is found by its
    // process and title before openbox takes it; a minimize asked before then is lost.
    ASSERT_TRUE(HushwickDesktop::waitUntil([&] {
      const std::string window = meetingWindow();
      return !window.empty() && xdotool({"get_desktop_for_window", window});
    })) << readFile(desktop().dir() + "/openbox.log");
  }
  void TearDown() override {
    if (windowManager_.running()) {
      if (!meetingWindow().empty()) bringBack();
      windowManager_.stop(SIGTERM);
    }
    BackgroundMeetingTest::TearDown();
    // The next test finds the browser as the others start it.
    if (GetParam().engine != UserBrowser::Engine::chromium || !GetParam().flags.empty()) {
      desktop().showPage(kMeetingPage);
    }
  }

  // The meeting's window, as xdotool names it; empty while the window manager has not taken it.
  [[nodiscard]] std::string meetingWindow() const {
    const auto found = runCommand({"xdotool", "search", "--all", "--pid",
                                   std::to_string(browserPid()), "--name", kTeamsTitle});
    if (found.exitStatus != 0) return {};
    const auto end = found.output.find('\n');
    return found.output.substr(0, end);
  }

  static bool xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv).exitStatus == 0;
  }

  void bringBack() const {
    const std::string window = meetingWindow();
    xdotool({"set_desktop_for_window", window, "0"});
    xdotool({"set_desktop", "0"});
    xdotool({"windowactivate", "--sync", window});
  }

  SpawnedProgram windowManager_;
};

TEST_P(ManagedMeetingTest, HeadsetPressesReachAMinimizedMeetingAndOneOnAnotherWorkspace) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  {
    SCOPED_TRACE("minimized");
    ASSERT_TRUE(xdotool({"windowminimize", "--sync", meetingWindow()}));
    muteUnmuteMute();
    ASSERT_TRUE(pressNoted(&HushwickDesktop::pressUnmute, "Unmute → Teams"));
    ASSERT_TRUE(pageBecomes(false));
    bringBack();
  }
  SCOPED_TRACE("on another workspace");
  ASSERT_TRUE(xdotool({"set_desktop_for_window", meetingWindow(), "1"}));
  muteUnmuteMute();
}

INSTANTIATE_TEST_SUITE_P(Chromium, ManagedMeetingTest,
                         ::testing::Values(Browser{
                             "WithoutTheFlag", UserBrowser::Engine::chromium, {}}),
                         browserName);
INSTANTIATE_TEST_SUITE_P(Firefox, ManagedMeetingTest,
                         ::testing::Values(Browser{"Esr", UserBrowser::Engine::firefox, {}}),
                         browserName);

}  // namespace
}  // namespace hushwick::test_support
