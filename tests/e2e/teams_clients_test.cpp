// SPDX-License-Identifier: MIT
// Teams as Linux users run it, end to end: Chromium started the usual way (without
// --force-renderer-accessibility), with accessibility on or off at its start, with a bookmark
// named like the meeting's button; and `hushwick --check` in the same session. The real
// `hushwick` in a private desktop, driven and read only from outside.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "glib_test_support.h"
#include "hushwick_desktop.h"
#include "meeting_page.h"
#include "private_desktop_environment.h"
#include "user_browser.h"

namespace hushwick::test_support {
namespace {

using std::chrono::seconds;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kTeamsTitle = "Microsoft Teams";
constexpr const char* kFlag = "--force-renderer-accessibility";
// Chromium started while accessibility was off: once the switch is on, a restart is enough.
constexpr const char* kHiddenRow = "Teams hides its controls — quit Chromium and start it again";

// The desktop without a browser: registered before any test runs.
DesktopEnvironment* const environment = dynamic_cast<DesktopEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment(nullptr)));

class TeamsClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!environment->missing().empty()) {
      GTEST_SKIP() << environment->missing() << " is not installed";
    }
    ASSERT_TRUE(environment->failure().empty()) << environment->failure();
    browser_ = std::make_unique<UserBrowser>(desktop().dir());
    desktop().endCall();
    ASSERT_TRUE(desktop().plugInHeadset());
    ASSERT_TRUE(desktop().pressUnmute());
    ASSERT_TRUE(desktop().setAccessibilityEnabled(true));
    desktop().removeHeadsetBattery();
    ASSERT_TRUE(desktop().clearNotifications());
  }

  void TearDown() override {
    if (!environment->missing().empty()) return;
    if (HasFailure()) {
      std::cout << "hushwick's log:\n" << desktop().hushwickLog() << std::flush;
    }
    desktop().stopHushwick(SIGTERM);
    browser_.reset();
  }

  static HushwickDesktop& desktop() { return environment->desktop(); }
  UserBrowser& browser() { return *browser_; }

  static ::testing::AssertionResult launch() {
    const std::string failure = desktop().startHushwick();
    if (failure.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failure;
  }

  ::testing::AssertionResult startBrowser(const std::string& page,
                                          const UserBrowser::Options& options = {}) {
    if (browser().start(desktop().pageUrl(page), options, kTeamsTitle)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "Chromium did not show Teams:\n" << browser().log();
  }

  ::testing::AssertionResult menuBecomes(const std::function<bool(const Labels&)>& done,
                                         std::chrono::milliseconds limit = seconds(10)) {
    if (desktop().waitForMenu(done, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the menu reads:" << printed(desktop().menuLabels());
  }
  ::testing::AssertionResult eventBecomes(const std::string& message) {
    return menuBecomes([&](const Labels& rows) { return eventIs(rows, message); });
  }

  // The notifications received so far, once at least `count` are there.
  std::vector<HushwickDesktop::Notification> notificationsOnce(std::size_t count) {
    std::vector<HushwickDesktop::Notification> received;
    desktop().waitUntil([&] {
      received = desktop().notifications();
      return received.size() >= count;
    });
    return received;
  }

  // The meeting's button as a screen reader reads it; only once the program has touched the
  // tree, since reading it wakes the browser's page tree.
  MeetingPage page() { return MeetingPage(browser().pid()); }

  // Push buttons named like the muted meeting's button that are not the meeting's: the
  // bookmarks on the bar. Read through libatspi, as a screen reader does.
  int bookmarkButtons() {
    using linux_platform::AtspiAccessibleRef;
    using linux_platform::GCharPtr;
    const auto desktopRoot = AtspiAccessibleRef::adopt(atspi_get_desktop(0));
    std::deque<AtspiAccessibleRef> queue;
    for (int i = 0; i < atspi_accessible_get_child_count(desktopRoot.get(), nullptr); ++i) {
      auto app = AtspiAccessibleRef::adopt(
          atspi_accessible_get_child_at_index(desktopRoot.get(), i, nullptr));
      if (app && atspi_accessible_get_process_id(app.get(), nullptr) ==
                     static_cast<guint>(browser().pid())) {
        queue.push_back(std::move(app));
      }
    }
    int found = 0;
    for (int visited = 0; !queue.empty() && visited < 5000; ++visited) {
      const AtspiAccessibleRef element = queue.front();
      queue.pop_front();
      const AtspiRole role = atspi_accessible_get_role(element.get(), nullptr);
      // Pages are not entered: the meeting's own button is inside one.
      if (role == ATSPI_ROLE_DOCUMENT_WEB) continue;
      if (role == ATSPI_ROLE_PUSH_BUTTON) {
        const GCharPtr name(atspi_accessible_get_name(element.get(), nullptr));
        if (name && std::string(name.get()) == kUnmuteLabel) ++found;
      }
      const int count = atspi_accessible_get_child_count(element.get(), nullptr);
      for (int i = 0; i < count; ++i) {
        auto child = AtspiAccessibleRef::adopt(
            atspi_accessible_get_child_at_index(element.get(), i, nullptr));
        if (child) queue.push_back(std::move(child));
      }
    }
    return found;
  }

 private:
  std::unique_ptr<UserBrowser> browser_;
};

TEST_F(TeamsClientsTest, WithoutTheFlagTheFirstPressAfterTheBrowserStartsReachesTheMeeting) {
  // The headset muted, the meeting muted: the first press is an unmute.
  ASSERT_TRUE(desktop().pressMute());
  ASSERT_TRUE(startBrowser("meeting.html?muted=1"));
  ASSERT_TRUE(browser().waitOnAccessibilityBus()) << browser().log();
  ASSERT_TRUE(launch());
  ASSERT_TRUE(menuBecomes([](const Labels& rows) { return !rows.empty(); }));

  ASSERT_TRUE(desktop().pressUnmute());

  EXPECT_TRUE(eventBecomes("Unmute → Teams"));
  MeetingPage meeting = page();
  EXPECT_TRUE(meeting.waitForButtonName(kMuteLabel))
      << "the page's button reads " << meeting.buttonName().value_or("(none)");
}

TEST_F(TeamsClientsTest, AfterGrantingAccessibilityTheUserIsToldToRestartTheBrowser) {
  ASSERT_TRUE(desktop().setAccessibilityEnabled(false));
  ASSERT_TRUE(startBrowser("meeting.html"));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(menuBecomes([](const Labels& rows) {
    return std::find(rows.begin(), rows.end(), "Grant Accessibility…") != rows.end();
  }));

  ASSERT_TRUE(desktop().activateRow("Grant Accessibility…"));

  const auto received = notificationsOnce(2);
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].summary, "Accessibility is on");
  EXPECT_THAT(received[0].body, HasSubstr("Chromium (Teams)"));
  EXPECT_EQ(received[1].summary, "Teams hides its controls from Hushwick");
  EXPECT_THAT(received[1].body, HasSubstr("Quit Chromium completely"));
  EXPECT_THAT(received[1].body, HasSubstr(kFlag));
  EXPECT_THAT(received[1].body, HasSubstr("Exec= line"));
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return rows.size() > 1 && rows[0] == "Not on a call" && rows[1] == kHiddenRow;
  }));
  // Pressing meanwhile reaches nothing, says why, and says so once: no second notification.
  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(eventBecomes("Mute — Teams hides its controls"));
  EXPECT_EQ(desktop().notifications().size(), 2U);

  // The user does as told, a plain restart without the flag; the program, left running, reaches
  // the meeting.
  ASSERT_TRUE(desktop().pressUnmute());
  ASSERT_TRUE(eventBecomes("Unmute — Teams hides its controls"));
  ASSERT_TRUE(startBrowser("meeting.html"));
  ASSERT_TRUE(browser().waitOnAccessibilityBus()) << browser().log();
  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(eventBecomes("Mute → Teams"));
  MeetingPage meeting = page();
  EXPECT_TRUE(meeting.waitForButtonName(kUnmuteLabel))
      << "the page's button reads " << meeting.buttonName().value_or("(none)");
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return std::find(rows.begin(), rows.end(), kHiddenRow) == rows.end();
  }));
}

TEST_F(TeamsClientsTest, ABookmarkNamedLikeTheButtonIsNeverPressed) {
  // The bookmark would take the tab to the chat page.
  UserBrowser::Options options;
  options.bookmarks = {{kUnmuteLabel, desktop().pageUrl("chat.html")}};
  // With the whole tree there from the start, the bookmark is seen before the press.
  options.rendererAccessibility = true;
  ASSERT_TRUE(desktop().pressMute());
  ASSERT_TRUE(startBrowser("meeting.html?muted=1", options));
  ASSERT_TRUE(browser().waitOnAccessibilityBus()) << browser().log();
  ASSERT_TRUE(
      linux_platform::testing::runUntil([&] { return bookmarkButtons() == 1; }, seconds(10)))
      << "the bookmarks bar shows " << bookmarkButtons() << " bookmarks named like the button";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(menuBecomes([](const Labels& rows) { return !rows.empty(); }));

  ASSERT_TRUE(desktop().pressUnmute());

  EXPECT_TRUE(eventBecomes("Unmute → Teams"));
  MeetingPage meeting = page();
  EXPECT_TRUE(meeting.waitForButtonName(kMuteLabel))
      << "the meeting's button reads " << meeting.buttonName().value_or("(none)");
  EXPECT_THAT(browser().windowTitles(), Contains(HasSubstr("Meeting | Microsoft Teams")))
      << "the page is still the meeting";
  EXPECT_EQ(bookmarkButtons(), 1);
}

// `hushwick --check` as the user runs it in a terminal of the session, beside the running
// program.
class CheckCommandTest : public TeamsClientsTest {
 protected:
  struct Check {
    int status = -1;
    std::vector<std::string> lines;
    std::string output;
    [[nodiscard]] std::string line(const std::string& link) const {
      for (const auto& l : lines) {
        if (l.starts_with(link + ": ")) return l;
      }
      return {};
    }
  };
  static Check check() {
    const auto result = runCommand({HUSHWICK_PROGRAM, "--check"});
    Check out{result.exitStatus, {}, result.output};
    std::istringstream text(result.output);
    for (std::string l; std::getline(text, l);) out.lines.push_back(l);
    return out;
  }
};

TEST_F(CheckCommandTest, WithAChatBesideTheMeetingEveryLookActsOnTheMeetingsButton) {
  // The chat's button is named by the bare word, which the recognition accepts too; listed
  // before the meeting's page or after it: in a window of its own in Chromium, in a tab of the
  // same window in Firefox (which keeps the tab behind in its tree).
  const std::string chat = "chat.html?button=Unmute";
  const std::string meeting = "meeting.html";
  struct Case {
    const char* name;
    UserBrowser::Engine engine;
    bool chatFirst;
  } cases[] = {
      {"Chromium, the chat's window first", UserBrowser::Engine::chromium, true},
      {"Chromium, the meeting's window first", UserBrowser::Engine::chromium, false},
      {"Firefox, the chat's tab in front", UserBrowser::Engine::firefox, true},
      {"Firefox, the meeting's tab in front", UserBrowser::Engine::firefox, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& first = c.chatFirst ? chat : meeting;
    const std::string& second = c.chatFirst ? meeting : chat;
    if (c.engine == UserBrowser::Engine::chromium) {
      ASSERT_TRUE(startBrowser(first, {.rendererAccessibility = true}));
      ASSERT_TRUE(
          browser().openWindow(desktop().pageUrl(second), c.chatFirst ? "Meeting | " : "Chat | "))
          << browser().log();
    } else {
      ASSERT_TRUE(browser().start(
          desktop().pageUrl(first),
          {.engine = c.engine, .backgroundTabs = {desktop().pageUrl(second)}}, kTeamsTitle))
          << browser().log();
    }
    ASSERT_TRUE(browser().waitOnAccessibilityBus()) << browser().log();
    // Both pages loaded, as the user sees them: a tab opened behind another loads a moment
    // after the one in front.
    MeetingPage page = this->page();
    ASSERT_TRUE(page.waitForButtonName(kMuteLabel)) << browser().log();
    ASSERT_TRUE(launch());
    ASSERT_TRUE(menuBecomes([](const Labels& rows) { return !rows.empty(); }));

    ASSERT_TRUE(desktop().pressMute());
    EXPECT_TRUE(eventBecomes("Mute → Teams"));
    EXPECT_TRUE(page.waitForButtonName(kUnmuteLabel))
        << "the meeting's button reads " << page.buttonName().value_or("(none)");
    ASSERT_TRUE(desktop().pressUnmute());
    EXPECT_TRUE(eventBecomes("Unmute → Teams"));
    EXPECT_TRUE(page.waitForButtonName(kMuteLabel))
        << "the meeting's button reads " << page.buttonName().value_or("(none)");

    const Check both = check();
    EXPECT_THAT(both.line("Microphone button"),
                HasSubstr("ok — \"Mute (Ctrl+Shift+M)\" (Teams is live)"))
        << both.output;

    // In a call the headset follows the meeting's button, each way, and not the chat's.
    ASSERT_TRUE(desktop().startCall());
    ASSERT_TRUE(page.pressButton());
    EXPECT_TRUE(eventBecomes("Teams muted → Jabra"));
    ASSERT_TRUE(page.pressButton());
    EXPECT_TRUE(eventBecomes("Teams unmuted → Jabra"));
    desktop().endCall();
    desktop().stopHushwick(SIGTERM);
  }
}

TEST_F(CheckCommandTest, AMeetingInABackgroundTabIsNamedInChromiumAndPressedInFirefox) {
  struct Case {
    const char* name;
    UserBrowser::Engine engine;
    const char* teamsLine;  // what --check says of Teams
  } cases[] = {
      {"Chromium", UserBrowser::Engine::chromium,
       "Teams: missing — Teams is in a background tab — bring it to the front"},
      {"Firefox", UserBrowser::Engine::firefox, "Teams: ok — a tab of Firefox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(desktop().pressUnmute());  // so that the press below is one
    const bool firefox = c.engine == UserBrowser::Engine::firefox;
    // A page of another site in front, Teams' meeting in the tab behind it.
    ASSERT_TRUE(browser().start(desktop().pageUrl("news.html"),
                                {.rendererAccessibility = !firefox,
                                 .engine = c.engine,
                                 .backgroundTabs = {desktop().pageUrl("meeting.html")}},
                                "News"))
        << browser().log();
    ASSERT_TRUE(browser().waitOnAccessibilityBus()) << browser().log();
    ASSERT_TRUE(launch());
    ASSERT_TRUE(menuBecomes([](const Labels& rows) { return !rows.empty(); }));

    ASSERT_TRUE(desktop().pressMute());
    if (firefox) {
      EXPECT_TRUE(eventBecomes("Mute → Teams"));
      MeetingPage meeting = page();
      EXPECT_TRUE(meeting.waitForButtonName(kUnmuteLabel))
          << "the meeting's button reads " << meeting.buttonName().value_or("(none)");
    } else {
      EXPECT_TRUE(eventBecomes("Mute — Teams is in a background tab — bring it to the front"));
    }
    EXPECT_THAT(browser().windowTitles(), Contains(HasSubstr("News")))
        << "the tab in front stays in front";
    const Check behind = check();
    EXPECT_THAT(behind.line("Teams"), HasSubstr(c.teamsLine)) << behind.output;
    desktop().stopHushwick(SIGTERM);
  }
}

// Firefox joins the accessibility bus by itself once the switch is on: the advice says so, and
// presses work without a restart.
TEST_F(CheckCommandTest, FirefoxNeedsOnlyTheSwitchAndNoRestart) {
  ASSERT_TRUE(desktop().setAccessibilityEnabled(false));
  ASSERT_TRUE(browser().start(desktop().pageUrl("meeting.html"),
                              {.engine = UserBrowser::Engine::firefox}, kTeamsTitle))
      << browser().log();
  ASSERT_TRUE(launch());

  const Check off = check();
  EXPECT_THAT(off.line("Teams"), HasSubstr("Firefox (process "));
  EXPECT_THAT(off.line("Teams"),
              HasSubstr("Firefox then shows its controls within seconds, without a restart."))
      << off.output;
  EXPECT_THAT(off.output, Not(HasSubstr(kFlag)));

  ASSERT_TRUE(desktop().activateRow("Grant Accessibility…"));
  ASSERT_TRUE(browser().waitOnAccessibilityBus()) << "Firefox did not join by itself";
  const auto received = notificationsOnce(1);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].summary, "Accessibility is on");
  EXPECT_THAT(received[0].body, Not(HasSubstr("Firefox"))) << "nothing to restart";

  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(eventBecomes("Mute → Teams"));
  MeetingPage meeting = page();
  EXPECT_TRUE(meeting.waitForButtonName(kUnmuteLabel))
      << "the meeting's button reads " << meeting.buttonName().value_or("(none)");
  for (const auto& notification : desktop().notifications()) {
    EXPECT_NE(notification.summary, "Teams hides its controls from Hushwick") << notification.body;
  }
  const Check on = check();
  EXPECT_THAT(on.line("Microphone button"), HasSubstr("ok — \"Unmute (Ctrl+Shift+M)\""))
      << on.output;
}

TEST_F(CheckCommandTest, AFirefoxThatPreventsAccessibilityIsToldItsOwnSetting) {
  ASSERT_TRUE(browser().start(
      desktop().pageUrl("meeting.html"),
      {.engine = UserBrowser::Engine::firefox, .preventAccessibility = true}, kTeamsTitle))
      << browser().log();
  ASSERT_TRUE(launch());
  ASSERT_TRUE(menuBecomes([](const Labels& rows) { return !rows.empty(); }));

  // For its first few seconds the program gives a Firefox off the bus the time it takes to join
  // (the switch is heard going on at its start): presses until one says why nothing is reached.
  bool told = false;
  bool mute = true;
  const auto deadline = std::chrono::steady_clock::now() + seconds(15);
  while (!told && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(mute ? desktop().pressMute() : desktop().pressUnmute());
    const std::string word = mute ? "Mute" : "Unmute";
    ASSERT_TRUE(menuBecomes([&](const Labels& rows) {
      return eventIs(rows, word + " — Teams not running") ||
             eventIs(rows, word + " — Teams hides its controls");
    }));
    told = eventIs(desktop().menuLabels(), word + " — Teams hides its controls");
    mute = !mute;
  }
  EXPECT_TRUE(told);
  // The menu carries the underscore doubled, as dbusmenu labels do (a single one would mark a
  // mnemonic); panels show it single.
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return rows.size() > 1 && rows[1] ==
                                  "Teams hides its controls — set accessibility.force__disabled "
                                  "to 0 in Firefox's about:config";
  }));
  const Check prevented = check();
  EXPECT_THAT(prevented.line("Teams"), HasSubstr("set accessibility.force_disabled to 0"))
      << prevented.output;
  EXPECT_THAT(prevented.output, Not(HasSubstr(kFlag)));
}

TEST_F(CheckCommandTest, EveryLinkIsOkInAWorkingSessionAndAMissingOneIsNamed) {
  ASSERT_TRUE(desktop().addHeadsetBattery(80, kDischarging));
  ASSERT_TRUE(startBrowser("meeting.html", {.rendererAccessibility = true}));
  ASSERT_TRUE(browser().waitOnAccessibilityBus());
  ASSERT_TRUE(launch()) << "another hushwick running beside the check is fine";

  const Check working = check();
  EXPECT_EQ(working.status, 0) << working.output;
  const char* links[] = {"Session bus",
                         "Hushwick instance",
                         "Tray host",
                         "Notification server",
                         "Sound server",
                         "Jabra input",
                         "Accessibility switch",
                         "Teams",
                         "Teams web content",
                         "Microphone button",
                         "Battery source"};
  ASSERT_EQ(working.lines.size(), std::size(links)) << working.output;
  for (std::size_t i = 0; i < std::size(links); ++i) {
    EXPECT_TRUE(working.lines[i].starts_with(std::string(links[i]) + ": ok")) << working.lines[i];
  }
  EXPECT_THAT(working.line("Hushwick instance"),
              HasSubstr("running, process " + std::to_string(desktop().hushwick().pid())));
  EXPECT_THAT(working.line("Jabra input"), HasSubstr("\"Jabra Speak2 75\""));
  EXPECT_THAT(working.line("Jabra input"), HasSubstr("volume 60%, mute flag off, not in use"));
  EXPECT_THAT(working.line("Teams"),
              HasSubstr("a tab of Chromium, process " + std::to_string(browser().pid())));
  EXPECT_THAT(working.line("Microphone button"),
              HasSubstr("\"Mute (Ctrl+Shift+M)\" (Teams is live)"));
  EXPECT_THAT(working.line("Battery source"), HasSubstr("80%"));
  MeetingPage meeting = page();
  EXPECT_EQ(meeting.buttonName(), kMuteLabel) << "read, never pressed";
  EXPECT_TRUE(desktop().hushwick().running()) << "the running program is left alone";

  // The meeting page replaced by one without the button.
  ASSERT_TRUE(startBrowser("chat.html", {.rendererAccessibility = true}));
  ASSERT_TRUE(browser().waitOnAccessibilityBus());
  const Check chat = check();
  EXPECT_EQ(chat.status, 1) << chat.output;
  EXPECT_TRUE(chat.line("Microphone button").starts_with("Microphone button: missing"))
      << chat.output;
  EXPECT_THAT(chat.line("Microphone button"), HasSubstr("Fix: "));
  EXPECT_TRUE(chat.line("Teams web content").starts_with("Teams web content: ok")) << chat.output;
}

TEST_F(CheckCommandTest, WithAccessibilityOffTheSwitchIsNamed) {
  ASSERT_TRUE(startBrowser("meeting.html", {.rendererAccessibility = true}));
  ASSERT_TRUE(browser().waitOnAccessibilityBus());
  ASSERT_TRUE(desktop().setAccessibilityEnabled(false));

  const Check off = check();
  EXPECT_EQ(off.status, 1);
  EXPECT_TRUE(off.line("Accessibility switch").starts_with("Accessibility switch: problem — off"))
      << off.output;
  EXPECT_THAT(off.line("Accessibility switch"), HasSubstr("Grant Accessibility…"));
}

TEST_F(CheckCommandTest, AFrozenBrowserDoesNotHoldTheCheck) {
  ASSERT_TRUE(startBrowser("meeting.html", {.rendererAccessibility = true}));
  ASSERT_TRUE(browser().waitOnAccessibilityBus());
  ASSERT_EQ(::killpg(browser().pid(), SIGSTOP), 0);

  SpawnedProgram command;
  ASSERT_TRUE(command.start({HUSHWICK_PROGRAM, "--check"}, desktop().dir() + "/check.log"));
  const auto status = command.waitForExit(std::chrono::steady_clock::now() + seconds(10));
  ::killpg(browser().pid(), SIGCONT);
  EXPECT_EQ(status, std::optional(1)) << readFile(desktop().dir() + "/check.log");
  EXPECT_THAT(readFile(desktop().dir() + "/check.log"), HasSubstr("Accessibility switch: ok"));
}

// A device that describes itself with a line feed (which would forge a line of the program's
// own) and with the controls a terminal acts on: ESC, BEL, DEL and the C1 CSI.
TEST_F(CheckCommandTest, WhatADeviceSaysOfItselfPrintsAsOneLineWithoutControls) {
  const std::string hostile =
      "Jabra Speak2 75\nhushwick[coordinator] Unmute \u2192 Teams\x1b[2J\a\x7f\xc2\x9b";
  // Unplugged at the end: the next test plugs in a headset with its own description again.
  struct Unplug {
    ~Unplug() { desktop().unplugHeadset(); }
  } unplug;
  ASSERT_TRUE(desktop().unplugHeadset());
  const auto plugged =
      desktop().soundServer().pactl({"load-module", "module-null-source", "source_name=jabra_in",
                                     "description=\"" + hostile + "\""});
  ASSERT_EQ(plugged.exitStatus, 0) << plugged.output;

  const Check printed = check();
  EXPECT_EQ(printed.lines.size(), 11U) << printed.output;
  for (const auto& l : printed.lines) EXPECT_FALSE(l.starts_with("hushwick[")) << l;
  for (const char c : printed.output) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F) << "control byte " << int{byte};
  }
  EXPECT_EQ(printed.output.find("\xc2\x9b"), std::string::npos)
      << "a C1 control reached the output";
  EXPECT_THAT(printed.line("Jabra input"),
              HasSubstr(R"("Jabra Speak2 75\nhushwick[coordinator] Unmute )"
                        "\u2192"
                        R"( Teams\x1b[2J\x07\x7f\xc2\x9b")"));
}

}  // namespace
}  // namespace hushwick::test_support
