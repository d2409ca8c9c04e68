// SPDX-License-Identifier: MIT
// The tray program end to end when the world around it misbehaves: the sound server dies and
// comes back, the headset flickers in and out, the browser is killed or frozen in the middle of
// a call, the notification server or UPower is missing, and the meeting page is full of labels
// made to break whoever reads them, and any program may call the tray item's Activate a thousand
// times. The program is driven and read from outside only, as in
// hushwick_e2e_test; after every test it must still end cleanly on SIGTERM (under the
// sanitizers that also means no error and no leak of its own), and every line it wrote must be
// one of its own log lines.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hushwick_desktop.h"
#include "hushwick_desktop_test.h"

namespace hushwick::test_support {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kHostilePage = "meeting_hostile.html";
constexpr const char* kHeadsetName = "Jabra Speak2 75";
constexpr const char* kLogPrefix = "hushwick[";

bool eventStartsWith(const Labels& rows, const std::string& start) {
  const std::string row = lastEvent(rows);
  const auto gap = row.find("  ");
  return gap != std::string::npos && row.compare(gap + 2, start.size(), start) == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program's resident memory in KiB, from /proc/<pid>/status; none when it cannot be read.
std::optional<long> residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// How many files the program holds open; none when its folder cannot be read.
std::optional<long> openFiles(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return std::nullopt;
  return static_cast<long>(std::distance(fds, std::filesystem::directory_iterator()));
}

// The windows of `pid` mapped on the screen (GTK's off-screen grab window left out), as
// xdotool and xwininfo see them.
int windowsShown(pid_t pid) {
  const auto found =
      runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  int shown = 0;
  std::istringstream ids(found.output);
  for (std::string id; std::getline(ids, id);) {
    const auto info = runCommand({"xwininfo", "-id", id});
    const auto number = [&](const std::string& key) {
      const auto at = info.output.find(key);
      return at == std::string::npos ? -1 : std::atoi(info.output.c_str() + at + key.size());
    };
    if (number("Absolute upper-left X:") >= 0 && number("Absolute upper-left Y:") >= 0 &&
        number("Width:") > 1) {
      ++shown;
    }
  }
  return shown;
}

// The main end-to-end suite's world; after every test that launched it the program must also
// end cleanly on SIGTERM, and every line it wrote must be one of its own log lines.
class HushwickFaultTest : public HushwickDesktopTest {
 protected:
  void checkEnd(const std::optional<int>& status) override {
    EXPECT_EQ(status, std::optional(0)) << "hushwick did not end cleanly on SIGTERM";
    // Anything else on its standard error (a library's warning, a sanitizer's report, a line
    // split by a newline that came with a label) is a fault.
    for (const auto& line : linesOf(desktop().hushwickLog())) {
      EXPECT_TRUE(line.starts_with(kLogPrefix)) << "not one of the program's lines: " << line;
    }
  }

  // How much the program's resident memory may grow in a test that repeats something many
  // times. AddressSanitizer also records a stack for every allocation site it meets and never
  // gives that record back: looser there, but a leak per repetition would still show.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr long kGrowthLimitKiB = 8192;
#else
  static constexpr long kGrowthLimitKiB = 2048;
#endif

  // Launches the program for such a test. AddressSanitizer keeps freed memory aside (its
  // quarantine) to catch late uses, which would read as growth: the program runs without it.
  ::testing::AssertionResult launchForGrowth() {
#if defined(__SANITIZE_ADDRESS__)
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string options = inherited != nullptr ? inherited : "";
    setenv("ASAN_OPTIONS",
           (options + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
    auto launched = launch();
    if (inherited != nullptr) {
      setenv("ASAN_OPTIONS", options.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    return launched;
#else
    return launch();
#endif
  }

  static std::size_t attachments() {
    const auto lines = desktop().hushwickLogLines("jabra");
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
      return l.starts_with(std::string("Attached to ") + kHeadsetName);
    }));
  }
};

using SoundServerFaultTest = HushwickFaultTest;

TEST_F(SoundServerFaultTest, AKilledServerThatComesBackHasTheHeadsetAttachedAgain) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  const std::size_t attached = attachments();
  ASSERT_GE(attached, 1U);

  desktop().soundServer().kill();
  EXPECT_TRUE(statusBecomes("Jabra not connected"));
  ASSERT_EQ(desktop().soundServer().start(), "");

  EXPECT_TRUE(desktop().waitUntil([&] { return attachments() > attached; }, seconds(5)))
      << "no new \"Attached to " << kHeadsetName << "\" within 5 s of the server's return";
  EXPECT_TRUE(statusBecomes("Not on a call", seconds(5)));
  // The headset attached is the live one: its presses still reach the meeting.
  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(eventBecomes("Mute → Teams"));
}

TEST_F(SoundServerFaultTest, AHeadsetPluggedInAndOut200TimesEndsAttachedWithoutGrowingMemory) {
  ASSERT_TRUE(launchForGrowth());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  // The module's own commands, without asking the server in between: as fast as pactl goes.
  const auto replug = [&](int times) {
    for (int i = 0; i < times; ++i) {
      if (desktop().soundServer().pactl({"unload-module", "module-null-source"}).exitStatus != 0 ||
          !desktop().plugInHeadset()) {
        return false;
      }
    }
    return true;
  };
  // Settled once the server's last source is attached and the status shows it.
  const auto settled = [&] {
    return desktop().waitUntil([&] {
      const auto lines = desktop().hushwickLogLines("jabra");
      const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
        return l.starts_with("Attached to ") || l.starts_with("Jabra input not present");
      });
      const auto rows = desktop().menuLabels();
      return last != lines.rend() && last->starts_with("Attached to ") && !rows.empty() &&
             rows[0] == "Not on a call";
    });
  };

  // A warm-up round first: what the program allocates once (caches, pools, the allocator's own
  // arenas) is not growth.
  ASSERT_TRUE(replug(50));
  ASSERT_TRUE(settled());
  const auto before = residentKiB(desktop().hushwick().pid());
  ASSERT_TRUE(before.has_value());

  ASSERT_TRUE(replug(200));
  ASSERT_TRUE(settled()) << "the menu reads:" << printed(desktop().menuLabels());
  const auto after = residentKiB(desktop().hushwick().pid());
  ASSERT_TRUE(after.has_value());
  std::cout << "resident memory " << *before << " KiB before, " << *after << " KiB after\n";
  EXPECT_LT(*after - *before, kGrowthLimitKiB)
      << "resident memory went from " << *before << " KiB to " << *after << " KiB";

  // Attached to the source that is there now, not to one of the 250 before it.
  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(eventBecomes("Mute → Teams"));
}

using BrowserFaultTest = HushwickFaultTest;

TEST_F(BrowserFaultTest, ABrowserKilledDuringACallMakesTheNextPressSayTeamsNotRunning) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  ASSERT_TRUE(desktop().startCall());
  ASSERT_TRUE(statusBecomes("On a call — live"));
  // The program has found the meeting's button, and keeps it, before the browser goes.
  ASSERT_TRUE(pressNoted(&HushwickDesktop::pressMute, "Mute → Teams"));

  desktop().closeBrowser();
  ASSERT_TRUE(desktop().pressUnmute());
  EXPECT_TRUE(eventBecomes("Unmute — Teams not running"));
  EXPECT_TRUE(desktop().hushwick().running());
}

TEST_F(BrowserFaultTest, ABrowserStoppedTenSecondsInACallNeverHoldsTheTray) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  ASSERT_TRUE(desktop().startCall());
  ASSERT_TRUE(statusBecomes("On a call — live"));
  // The poll has the button: the meeting's own mute reaches the headset.
  ASSERT_TRUE(desktop().page().pressButton());
  ASSERT_TRUE(eventBecomes("Teams muted → Jabra"));

  ASSERT_TRUE(stopBrowser());
  // Read back to back for the whole stop. The tray should answer within 100 ms; a read is
  // failed only past ten times that, so that a loaded machine does not fail the test, while a
  // main loop held by Teams (a second and more) still would. The figures are printed.
  constexpr milliseconds kTrayLimit = seconds(1);
  const auto start = steady_clock::now();
  std::vector<double> took;
  bool pressed = false;
  while (steady_clock::now() - start < seconds(10)) {
    if (!pressed && steady_clock::now() - start >= seconds(3)) {
      ASSERT_TRUE(desktop().pressUnmute());
      pressed = true;
    }
    const auto asked = steady_clock::now();
    const bool answered = took.size() % 2 == 0
                              ? desktop().tray().itemProperty("Status", kTrayLimit) != nullptr
                              : desktop().tray().menu(kTrayLimit).has_value();
    took.push_back(std::chrono::duration<double, std::milli>(steady_clock::now() - asked).count());
    ASSERT_TRUE(answered) << "read " << took.size() << " of the tray got no answer within "
                          << kTrayLimit.count() << " ms: " << desktop().tray().lastError();
  }
  std::vector<double> sorted = took;
  std::sort(sorted.begin(), sorted.end());
  std::cout << took.size() << " tray reads while the browser was stopped: median "
            << sorted[sorted.size() / 2] << " ms, slowest " << sorted.back() << " ms\n";
  for (std::size_t i = 0; i < took.size(); ++i) {
    EXPECT_LT(took[i], static_cast<double>(kTrayLimit.count())) << "read " << i + 1;
  }

  // The press made during the stop is answered, and never as a Teams that does not run.
  EXPECT_TRUE(
      menuBecomes([](const Labels& rows) { return eventStartsWith(rows, "Unmute"); }, seconds(15)));
  EXPECT_FALSE(eventIs(desktop().menuLabels(), "Unmute — Teams not running"));
  EXPECT_TRUE(desktop().hushwick().running());

  ASSERT_TRUE(continueBrowser());
  // Polling resumes after its back-off, with the button it kept: the meeting is still muted,
  // the headset live since the press, and the meeting's state is copied over.
  EXPECT_TRUE(eventBecomes("Teams muted → Jabra", seconds(15)));
  // Presses reach the meeting again. The program takes volume changes within half a second of
  // its own write for that write's echo, so the user's press comes a little later.
  desktop().waitUntil([] { return false; }, milliseconds(600));
  EXPECT_TRUE(pressNoted(&HushwickDesktop::pressUnmute, "Unmute → Teams"));
  EXPECT_TRUE(desktop().page().waitForButtonName(kMuteLabel));
}

// Cold presses (the program just started, no button cached) on pages far larger or deeper than
// a meeting window: each press ends within the search's time bound, and the tray answers all
// the while.
class LargeMeetingTest : public HushwickFaultTest {
 protected:
  // `page` shown, the headset set by `press` before the program starts, and the program up.
  ::testing::AssertionResult startOn(const char* page, bool (HushwickDesktop::*press)()) {
    if (!desktop().showPage(page)) {
      return ::testing::AssertionFailure() << desktop().session().chromiumLog();
    }
    if (!desktop().waitUntil(
            [] { return desktop().page().windowTitle().starts_with("Large meeting"); },
            seconds(60))) {
      return ::testing::AssertionFailure() << "the page never came up";
    }
    if (!(desktop().*press)()) return ::testing::AssertionFailure() << "the headset press failed";
    if (!launch()) return ::testing::AssertionFailure() << "hushwick did not start";
    return statusBecomes("Not on a call");
  }
};

TEST_F(LargeMeetingTest, ColdPressesOnHugeAndDeepPagesEndInTimeWhileTheTrayAnswers) {
  struct Case {
    const char* name;
    const char* page;
  } cases[] = {
      {"10,000 participant buttons", "meeting_large.html?buttons=10000"},
      {"45,000 participant buttons", "meeting_large.html?buttons=45000"},
      {"a button 500 groups deep", "meeting_large.html?depth=500"},
  };
  constexpr milliseconds kTrayLimit = seconds(1);
  // The 0.3 s deferral of a mute press, the listing, the 2.5 s bound and the message under way
  // when it passes, with room for a loaded machine.
  constexpr auto kPressLimit = seconds(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Live before the program starts, so that the mute press below is a change.
    ASSERT_TRUE(startOn(c.page, &HushwickDesktop::pressUnmute));

    const auto notes = [] { return desktop().hushwickLogLines("coordinator").size(); };
    const auto before = notes();
    const auto pressedAt = steady_clock::now();
    ASSERT_TRUE(desktop().pressMute());
    double slowest = 0;
    int reads = 0;
    while (notes() == before && steady_clock::now() - pressedAt < kPressLimit) {
      const auto asked = steady_clock::now();
      const bool answered = desktop().tray().menu(kTrayLimit).has_value();
      const double ms =
          std::chrono::duration<double, std::milli>(steady_clock::now() - asked).count();
      slowest = std::max(slowest, ms);
      ++reads;
      ASSERT_TRUE(answered) << "tray read " << reads << ": " << desktop().tray().lastError();
      EXPECT_LT(ms, static_cast<double>(kTrayLimit.count()));
    }
    const double pressMs =
        std::chrono::duration<double, std::milli>(steady_clock::now() - pressedAt).count();
    ASSERT_GT(notes(), before) << "the press had no outcome within " << kPressLimit.count() << " s";
    std::cout << c.name << ": \"" << desktop().hushwickLogLines("coordinator").back() << "\" after "
              << pressMs << " ms; " << reads << " tray reads meanwhile, slowest " << slowest
              << " ms\n";
    ASSERT_EQ(desktop().stopHushwick(SIGTERM), std::optional(0));
  }
  // The next test finds the meeting page as every test begins with it.
  ASSERT_TRUE(desktop().showPage(kMeetingPage));
  ASSERT_TRUE(launch());
}

// A press into a page far too large to search ends within the search's bound and the one
// message that may be under way when it passes (2.5 s + 1 s), timed from the headset's change as
// the program heard it (its log line) to the press's outcome on the status line.
TEST_F(LargeMeetingTest, APressOnAHugePageEndsWithinTheSearchBoundAndOneMessage) {
  struct Case {
    const char* name;
    const char* page;
  } cases[] = {
      {"10,000 participant buttons", "meeting_large.html?buttons=10000"},
      {"45,000 participant buttons", "meeting_large.html?buttons=45000"},
  };
  // The bound, with half a second for listing the applications and this test's own reads of the
  // log on a loaded machine.
  constexpr double kBoundMs = 3500.0 + 500.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(startOn(c.page, &HushwickDesktop::pressMute));

    const auto notes = [] { return desktop().hushwickLogLines("coordinator").size(); };
    const auto changes = [] { return desktop().hushwickLogLines("jabra").size(); };
    const auto notesBefore = notes();
    const auto changesBefore = changes();
    // An unmute press goes at once, without the deferral a mute press waits.
    ASSERT_TRUE(desktop().pressUnmute());
    std::optional<steady_clock::time_point> heard;
    const auto deadline = steady_clock::now() + seconds(10);
    while (notes() == notesBefore && steady_clock::now() < deadline) {
      if (!heard && changes() > changesBefore) heard = steady_clock::now();
      // Paced by the tray, which answers meanwhile.
      ASSERT_TRUE(desktop().tray().menu(seconds(1)).has_value()) << desktop().tray().lastError();
    }
    const auto ended = steady_clock::now();
    ASSERT_GT(notes(), notesBefore) << "the press had no outcome within 10 s";
    if (!heard) heard = ended;
    const double ms = std::chrono::duration<double, std::milli>(ended - *heard).count();
    std::cout << c.name << ": \"" << desktop().hushwickLogLines("coordinator").back() << "\" " << ms
              << " ms after the change was heard\n";
    EXPECT_LT(ms, kBoundMs);
    ASSERT_EQ(desktop().stopHushwick(SIGTERM), std::optional(0));
  }
  ASSERT_TRUE(desktop().showPage(kMeetingPage));
  ASSERT_TRUE(launch());
}

using MissingServiceTest = HushwickFaultTest;

TEST_F(MissingServiceTest, WithoutANotificationServerALowBatteryCallSaysSo) {
  desktop().stopNotificationServer();
  ASSERT_TRUE(desktop().addHeadsetBattery(29, kDischarging));
  ASSERT_TRUE(launch());
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return rows.size() > 1 && rows[0] == "Not on a call" && rows[1] == "Battery: 29%";
  }));
  const std::string permission = logLineBecomes("notify", "Notification permission granted=");
  EXPECT_TRUE(permission.starts_with("Notification permission granted=false error=")) << permission;
  EXPECT_FALSE(permission.ends_with("error=none")) << permission;

  ASSERT_TRUE(desktop().startCall());
  EXPECT_TRUE(eventBecomes("Call started — battery 29% — no notification server"));
  EXPECT_NE(logLineBecomes("notify", "Notification failed: "), "");
  EXPECT_TRUE(desktop().hushwick().running());
}

TEST_F(MissingServiceTest, WithoutUPowerThereIsNoBatteryRowUntilItComesBack) {
  desktop().stopUPower();
  ASSERT_TRUE(launch());
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return rows == Labels{"Not on a call", "Waiting for Jabra button…",
                          "---",           "Launch at login",
                          "---",           "Quit Hushwick"};
  }));
  // A call start asks for a fresh reading, which there is none of: nothing is noted.
  ASSERT_TRUE(desktop().startCall());
  ASSERT_TRUE(statusBecomes("On a call — live"));
  desktop().endCall();
  ASSERT_TRUE(statusBecomes("Not on a call"));

  // UPower comes back: the next call start reads the battery.
  ASSERT_EQ(desktop().startUPower(), "");
  ASSERT_TRUE(desktop().addHeadsetBattery(29, kDischarging));
  ASSERT_TRUE(desktop().startCall());
  EXPECT_TRUE(eventBecomes("Call started — battery 29%, notified"));
  EXPECT_TRUE(
      menuBecomes([](const Labels& rows) { return rows.size() > 1 && rows[1] == "Battery: 29%"; }));
  const auto said = desktop().hushwickLogLines("coordinator");
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [](const std::string& l) { return l.starts_with("Call started"); }),
            1)
      << "only the call with a reading is noted";
}

using HostilePageTest = HushwickFaultTest;

TEST_F(HostilePageTest, LabelsMadeToBreakReadersLeaveTheButtonWorkingAndTheLogClean) {
  ASSERT_TRUE(desktop().showPage(kHostilePage)) << desktop().session().chromiumLog();
  ASSERT_TRUE(desktop().page().waitForButtonName(kMuteLabel, seconds(30)))
      << desktop().session().chromiumLog();
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  ASSERT_TRUE(desktop().startCall());
  ASSERT_TRUE(statusBecomes("On a call — live"));

  // Past a thousand hostile elements to the real button, and pressed.
  EXPECT_TRUE(pressNoted(&HushwickDesktop::pressMute, "Mute → Teams", seconds(20)));
  EXPECT_TRUE(desktop().page().waitForButtonName(kUnmuteLabel));
  // Polling reads the hostile label every second and tells the state from it: the headset
  // stays muted with the meeting, then follows the meeting's own unmute.
  EXPECT_TRUE(headsetBecomes(true));
  ASSERT_TRUE(desktop().page().pressButton());
  EXPECT_TRUE(eventBecomes("Teams unmuted → Jabra"));
  EXPECT_TRUE(headsetBecomes(false));

  // The press is logged with the label as one line: its directives as text, its terminal
  // controls escaped. (The browser turns newlines in names into spaces, so no label of a page
  // can carry one here; the log's own tests cover those.)
  const std::string pressed = logLineBecomes("teams-ui", "Pressed Teams mic button '");
  EXPECT_NE(pressed.find("(Ctrl+Shift+M) %s%n%d%@%{public}s \\x1b[31m\\x07\\xc2\\x9b2J "
                         "hushwick[forged] injected'"),
            std::string::npos)
      << pressed;
  EXPECT_TRUE(pressed.ends_with("' -> 0")) << pressed;
}

using QuickPressTest = HushwickFaultTest;

// Presses 100–400 ms apart in a call, as a user who changes their mind does: many come out as
// toggles, which flip the meeting and leave the headset as it was. Whatever the run, a quiet
// moment after it the headset and the meeting agree, and go on agreeing.
TEST_F(QuickPressTest, AfterARunOfQuickPressesHeadsetAndMeetingAgree) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(desktop().startCall());
  ASSERT_TRUE(statusBecomes("On a call — live"));

  const auto agree = [&] {
    const auto input = desktop().headsetInput();
    const auto label = desktop().page().buttonName();
    if (!input || !label) return false;
    const bool headsetMuted = input->volumePercent == 0 || input->muted;
    return headsetMuted == (*label == kUnmuteLabel);
  };
  // Both sides known to the program and live before the first run: the meeting muted from its
  // own button and followed, then unmuted from the headset.
  ASSERT_TRUE(desktop().page().pressButton());
  ASSERT_TRUE(eventBecomes("Teams muted → Jabra"));
  ASSERT_TRUE(headsetBecomes(true));
  // The user's press comes a moment later, not within the instant that the program's own write
  // may still echo in.
  std::this_thread::sleep_for(milliseconds(600));
  ASSERT_TRUE(pressNoted(&HushwickDesktop::pressUnmute, "Unmute → Teams"));
  ASSERT_TRUE(desktop().waitUntil(agree, seconds(5)));
  std::uint32_t seed = 27;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // First one mute and unmute 164 ms apart, a single toggle; then fixed pseudo-random runs
    // of 10 level changes 100–400 ms apart. Each run begins with a drop.
    const int changes = round == 0 ? 2 : 10;
    bool silent = true;
    for (int i = 0; i < changes; ++i) {
      ASSERT_TRUE(silent ? desktop().pressMute() : desktop().pressUnmute());
      silent = !silent;
      seed = seed * 1664525U + 1013904223U;
      std::this_thread::sleep_for(milliseconds(round == 0 ? 164 : 100 + (seed >> 8U) % 300));
    }
    // The press still being read and carried out, then one poll of the meeting.
    EXPECT_TRUE(desktop().waitUntil(agree, seconds(5)))
        << "the meeting shows " << desktop().page().buttonName().value_or("nothing")
        << "; the menu reads:" << printed(desktop().menuLabels());
    EXPECT_FALSE(desktop().waitUntil([&] { return !agree(); }, milliseconds(1500)))
        << "headset and meeting came apart again";
  }
}

using LoginItemFaultTest = HushwickFaultTest;

// "Launch at login" where the autostart folder is read-only: the menu says why, the log has
// it, and the checkmark stays as the file is (absent).
TEST_F(LoginItemFaultTest, LaunchAtLoginInAReadOnlyFolderSaysWhyAndStaysOff) {
  const std::string folder = std::filesystem::path(desktop().autostartEntry()).parent_path();
  std::filesystem::create_directories(folder);
  // Root writes through any mode: the folder is made read-only as a file system, for this
  // test alone.
  struct ReadOnly {
    std::string folder;
    bool mounted = false;
    bool chmodded = false;
    ~ReadOnly() {
      if (mounted) umount2(folder.c_str(), MNT_DETACH);
      if (chmodded) chmod(folder.c_str(), 0700);
    }
  } readOnly{folder};
  if (geteuid() == 0) {
    readOnly.mounted = mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!readOnly.mounted) GTEST_SKIP() << "a read-only folder as root needs CAP_SYS_ADMIN";
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
              0);
  } else {
    readOnly.chmodded = chmod(folder.c_str(), 0555) == 0;
    ASSERT_TRUE(readOnly.chmodded);
  }

  ASSERT_TRUE(launch());
  const auto toggleState = [&] {
    const auto row = desktop().menuRow("Launch at login");
    return row ? row->toggleState : -2;
  };
  ASSERT_EQ(toggleState(), 0);
  ASSERT_TRUE(desktop().activateRow("Launch at login"));
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return eventStartsWith(rows, "Launch at login not turned on — ") &&
           lastEvent(rows).ends_with("Read-only file system");
  }));
  EXPECT_EQ(toggleState(), 0);
  EXPECT_FALSE(std::filesystem::exists(desktop().autostartEntry()));
  EXPECT_NE(logLineBecomes("coordinator", "Launch at login not turned on — "), "");
}

using TrayFaultTest = HushwickFaultTest;

// Any program on the session bus may call the item's Activate, as often and with whatever point
// it likes: the program shows one menu, on the screen, and neither its memory nor its files grow.
TEST_F(TrayFaultTest, AThousandActivateCallsShowOneMenuOnTheScreenWithoutGrowing) {
  ASSERT_TRUE(launchForGrowth());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  const pid_t pid = desktop().hushwick().pid();
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  int answered = 0;
  const auto activate = [&](int x, int y) {
    g_dbus_connection_call(
        desktop().session().sessionConnection(), item.c_str(), "/StatusNotifierItem",
        "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer count) {
          linux_platform::GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          ++*static_cast<int*>(count);
        },
        &answered);
  };
  const auto menuShown = [&] { return windowsShown(pid) == 1; };
  const auto menuClosed = [&] {
    runCommand({"xdotool", "key", "Escape"});
    return desktop().waitUntil([&] { return windowsShown(pid) == 0; });
  };
  // Points across the screen and far beyond it, in bursts that each end with the menu closed.
  const int points[][2] = {{1078, 878}, {0, 0},       {-5000, 300}, {640, 99999},
                           {1279, 799}, {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MIN},
                           {320, -1},   {1280, 800}};
  constexpr int kCallsPerBurst = 50;
  int sent = 0;
  const auto burst = [&]() -> ::testing::AssertionResult {
    for (int i = 0; i < kCallsPerBurst; ++i, ++sent) {
      activate(points[sent % std::size(points)][0], points[sent % std::size(points)][1]);
    }
    if (!desktop().waitUntil([&] { return answered == sent; })) {
      return ::testing::AssertionFailure() << answered << " of " << sent << " calls answered";
    }
    if (!desktop().waitUntil(menuShown)) {
      return ::testing::AssertionFailure() << windowsShown(pid) << " windows shown";
    }
    if (!menuClosed()) return ::testing::AssertionFailure() << "the menu stayed after Escape";
    return ::testing::AssertionSuccess();
  };

  // The first menus start the toolkit and its accessibility bridge, which is not growth.
  ASSERT_TRUE(burst());
  ASSERT_TRUE(burst());
  const auto memoryBefore = residentKiB(pid);
  const auto filesBefore = openFiles(pid);
  ASSERT_TRUE(memoryBefore && filesBefore);
  while (sent < 1000 + 2 * kCallsPerBurst) ASSERT_TRUE(burst()) << "after " << sent << " calls";

  const auto memoryAfter = residentKiB(pid);
  const auto filesAfter = openFiles(pid);
  ASSERT_TRUE(memoryAfter && filesAfter);
  std::cout << "resident memory " << *memoryBefore << " KiB before, " << *memoryAfter
            << " KiB after; " << *filesBefore << " files open before, " << *filesAfter
            << " after\n";
  EXPECT_LT(*memoryAfter - *memoryBefore, kGrowthLimitKiB);
  EXPECT_EQ(*filesAfter, *filesBefore)
      << runCommand({"ls", "-l", "/proc/" + std::to_string(pid) + "/fd"}).output;
  // The program still serves its menu to the tray, and quits from it cleanly (the end checks
  // its status and its log) after its own menu was shown.
  EXPECT_TRUE(statusBecomes("Not on a call"));
  ASSERT_TRUE(desktop().activateRow("Quit Hushwick"));
  EXPECT_TRUE(desktop().waitUntil([] { return !desktop().hushwick().running(); }));
}

}  // namespace
}  // namespace hushwick::test_support
