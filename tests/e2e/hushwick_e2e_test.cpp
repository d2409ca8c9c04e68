// SPDX-License-Identifier: MIT
// The tray program end to end: the real `hushwick` in a private desktop, driven and read only
// from outside: the headset through PulseAudio, the meeting page through AT-SPI, the tray
// through a tray host, the battery and the notifications through their mock servers.

#include <gtest/gtest.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hushwick_desktop.h"
#include "hushwick_desktop_test.h"

namespace hushwick::test_support {
namespace {

using std::chrono::seconds;

bool contains(const Labels& rows, const std::string& label) {
  return std::find(rows.begin(), rows.end(), label) != rows.end();
}

using HushwickTest = HushwickDesktopTest;

using HushwickStartUpTest = HushwickTest;

TEST_F(HushwickStartUpTest, WithTheHeadsetTheMenuWaitsForItsButton) {
  const std::size_t registered = desktop().tray().registrations().size();
  ASSERT_TRUE(launch());
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return rows == Labels{"Not on a call", "Waiting for Jabra button…",
                          "---",           "Launch at login",
                          "---",           "Quit Hushwick"};
  }));
  EXPECT_EQ(desktop().tray().registrations().size(), registered + 1) << "one tray item";

  // Outside a call the icon is a symbolic one that the panel colours, drawn to a file.
  const auto icon = desktop().tray().icon();
  ASSERT_TRUE(icon.has_value()) << desktop().tray().lastError();
  EXPECT_TRUE(icon->pixmaps.empty());
  EXPECT_TRUE(std::filesystem::exists(icon->themePath + "/" + icon->name + ".svg"))
      << icon->themePath << " has no " << icon->name << ".svg";

  const auto quit = desktop().menuRow("Quit Hushwick");
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->shortcut, (std::vector<std::vector<std::string>>{{"Control", "q"}}));
}

TEST_F(HushwickStartUpTest, WithoutTheHeadsetTheMenuSaysJabraNotConnectedUntilItIsPlugged) {
  ASSERT_TRUE(desktop().unplugHeadset());
  ASSERT_TRUE(launch());
  EXPECT_TRUE(statusBecomes("Jabra not connected"));

  ASSERT_TRUE(desktop().plugInHeadset());
  EXPECT_TRUE(statusBecomes("Not on a call"));
}

// Presses of the headset's button, in the order a user makes them, each reaching the meeting.
TEST_F(HushwickTest, HeadsetPressesPressTheMeetingsMicrophoneButton) {
  struct Step {
    const char* name;
    bool (HushwickDesktop::*press)();
    const char* buttonAfter;
    const char* event;
  } steps[] = {
      {"a mute press", &HushwickDesktop::pressMute, kUnmuteLabel, "Mute → Teams"},
      {"an unmute press", &HushwickDesktop::pressUnmute, kMuteLabel, "Unmute → Teams"},
      {"a press the host undoes at once", &HushwickDesktop::pressBounce, kUnmuteLabel,
       "Toggle → Teams"},
  };
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE((desktop().*step.press)());
    EXPECT_TRUE(eventBecomes(step.event));
    EXPECT_TRUE(desktop().page().waitForButtonName(step.buttonAfter))
        << "the page's button reads " << desktop().page().buttonName().value_or("(none)");
    const auto said = desktop().hushwickLogLines("coordinator");
    EXPECT_FALSE(said.empty());
    if (!said.empty()) {
      EXPECT_EQ(said.back(), step.event);
    }
  }
}

// The first press of a program that has found nothing yet, on a busy meeting: a chat of buttons
// that begin like the microphone's and a list of 1,500 participants come before the meeting's
// controls. The press still reaches the meeting's button, and only it.
TEST_F(HushwickTest, AColdPressReachesTheButtonBehindABusyMeeting) {
  ASSERT_TRUE(desktop().showPage("meeting_padded.html?list=1500"));
  ASSERT_TRUE(desktop().page().waitForButtonName(kMuteLabel, seconds(30)))
      << desktop().session().chromiumLog();
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));

  ASSERT_TRUE(desktop().pressMute());
  EXPECT_TRUE(eventBecomes("Mute → Teams"));
  EXPECT_TRUE(desktop().page().waitForButtonName(kUnmuteLabel))
      << "the page's button reads " << desktop().page().buttonName().value_or("(none)");
  EXPECT_EQ(desktop().hushwickLogLines("teams-ui"),
            std::vector<std::string>{"Pressed Teams mic button 'Mute (Ctrl+Shift+M)' -> 0"});

  // The other tests begin on the plain meeting page.
  ASSERT_TRUE(desktop().showPage(kMeetingPage));
}

// What the last-event row says when a press cannot reach a meeting. Each case changes the desktop
// while the program runs, then presses the headset's button.
struct Unreachable {
  const char* name;
  std::function<bool(HushwickDesktop&)> arrange;
  bool (HushwickDesktop::*press)();
  const char* event;
};

class HushwickUnreachableTest : public HushwickTest,
                                public ::testing::WithParamInterface<Unreachable> {};

TEST_P(HushwickUnreachableTest, APressSaysWhyTeamsWasNotReached) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  ASSERT_TRUE(GetParam().arrange(desktop()));
  ASSERT_TRUE((desktop().*GetParam().press)());
  EXPECT_TRUE(eventBecomes(GetParam().event));
}

INSTANTIATE_TEST_SUITE_P(
    , HushwickUnreachableTest,
    ::testing::Values(
        Unreachable{"BrowserWithoutTeams",
                    [](HushwickDesktop& d) { return d.showPage("about:blank"); },
                    &HushwickDesktop::pressMute, "Mute — Teams not running"},
        Unreachable{"TeamsOutsideAMeeting",
                    [](HushwickDesktop& d) { return d.showPage("chat.html"); },
                    &HushwickDesktop::pressMute, "Mute — no Teams meeting found"},
        // The program has found the meeting's button (and keeps it) before Teams goes away.
        Unreachable{"TeamsClosedAfterAPress",
                    [](HushwickDesktop& d) {
                      const bool reached = d.pressMute() && d.waitForMenu([](const Labels& rows) {
                        return eventIs(rows, "Mute → Teams");
                      });
                      d.closeBrowser();
                      return reached;
                    },
                    &HushwickDesktop::pressUnmute, "Unmute — Teams not running"},
        Unreachable{"AccessibilityOff",
                    [](HushwickDesktop& d) { return d.setAccessibilityEnabled(false); },
                    &HushwickDesktop::pressMute, "Mute — grant Accessibility to Hushwick"}),
    [](const ::testing::TestParamInfo<Unreachable>& param) { return param.param.name; });

TEST_F(HushwickTest, GrantAccessibilityTurnsAccessibilityOnAndLeavesTheMenu) {
  ASSERT_TRUE(desktop().setAccessibilityEnabled(false));
  ASSERT_TRUE(launch());
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return rows == Labels{"Not on a call",        "Waiting for Jabra button…", "---",
                          "Grant Accessibility…", "Launch at login",           "---",
                          "Quit Hushwick"};
  }));

  ASSERT_TRUE(desktop().activateRow("Grant Accessibility…"));
  EXPECT_TRUE(desktop().waitUntil([&] {
    return desktop().accessibilityEnabled() == std::optional(true);
  })) << "IsEnabled is still false";
  EXPECT_TRUE(
      menuBecomes([](const Labels& rows) { return !contains(rows, "Grant Accessibility…"); }));
}

// The icon's colour at a point inside the head, in each pixmap: {A, R, G, B}.
std::vector<std::vector<std::uint8_t>> headColours(const std::vector<TrayHost::Pixmap>& pixmaps) {
  std::vector<std::vector<std::uint8_t>> colours;
  for (const auto& p : pixmaps) {
    const auto x = static_cast<std::size_t>(p.width * 70 / 100);
    const auto y = static_cast<std::size_t>(p.height * 20 / 100);
    const std::size_t at = (y * static_cast<std::size_t>(p.width) + x) * 4;
    if (at + 3 >= p.argb.size()) continue;
    colours.push_back({p.argb[at], p.argb[at + 1], p.argb[at + 2], p.argb[at + 3]});
  }
  return colours;
}

bool allGreen(const std::vector<std::vector<std::uint8_t>>& colours) {
  return !colours.empty() && std::all_of(colours.begin(), colours.end(), [](const auto& c) {
    return c[0] == 255 && c[2] > 150 && c[1] < 100 && c[3] < 130;
  });
}

bool allRed(const std::vector<std::vector<std::uint8_t>>& colours) {
  return !colours.empty() && std::all_of(colours.begin(), colours.end(), [](const auto& c) {
    return c[0] == 255 && c[1] > 200 && c[2] < 100 && c[3] < 100;
  });
}

std::string printed(const std::vector<std::vector<std::uint8_t>>& colours) {
  std::string out;
  for (const auto& c : colours) {
    out += " (" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           "," + std::to_string(c[3]) + ")";
  }
  return out.empty() ? " no pixmap" : out;
}

using HushwickCallTest = HushwickTest;

TEST_F(HushwickCallTest, ACallIsGreenAndTheMeetingsOwnMuteReachesTheHeadset) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(statusBecomes("Not on a call"));
  ASSERT_TRUE(desktop().startCall());
  EXPECT_TRUE(statusBecomes("On a call — live"));
  std::vector<std::vector<std::uint8_t>> colours;
  EXPECT_TRUE(desktop().waitUntil([&] {
    const auto icon = desktop().tray().icon();
    colours = icon ? headColours(icon->pixmaps) : decltype(colours){};
    return allGreen(colours);
  })) << "the head's colours (A,R,G,B):"
      << printed(colours);

  // The user clicks the meeting's own button; the headset follows within the next poll.
  ASSERT_TRUE(desktop().page().pressButton());
  ASSERT_TRUE(desktop().page().waitForButtonName(kUnmuteLabel));
  std::optional<HushwickDesktop::HeadsetInput> input;
  EXPECT_TRUE(desktop().waitUntil(
      [&] {
        input = desktop().headsetInput();
        return input && (input->volumePercent == 0 || input->muted);
      },
      seconds(2)))
      << "the headset's input is at " << (input ? input->volumePercent : -1) << "%";
  EXPECT_TRUE(eventBecomes("Teams muted → Jabra"));
  EXPECT_TRUE(statusBecomes("On a call — muted"));
  EXPECT_TRUE(desktop().waitUntil([&] {
    const auto icon = desktop().tray().icon();
    colours = icon ? headColours(icon->pixmaps) : decltype(colours){};
    return allRed(colours);
  })) << "the head's colours (A,R,G,B):"
      << printed(colours);
}

TEST_F(HushwickCallTest, ACallOnALowBatteryWarns) {
  ASSERT_TRUE(desktop().addHeadsetBattery(29, kDischarging));
  ASSERT_TRUE(launch());
  EXPECT_TRUE(menuBecomes([](const Labels& rows) {
    return rows.size() > 1 && rows[0] == "Not on a call" && rows[1] == "Battery: 29%";
  }));
  EXPECT_TRUE(desktop().notifications().empty()) << "no warning before a call";

  ASSERT_TRUE(desktop().startCall());
  std::vector<HushwickDesktop::Notification> received;
  EXPECT_TRUE(desktop().waitUntil([&] {
    received = desktop().notifications();
    return !received.empty();
  }));
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].summary, "Jabra battery low: 29%");
  EXPECT_EQ(received[0].body, "Your Speak2 75 is under 30%. Plug it in before the call runs long.");
  EXPECT_TRUE(eventBecomes("Call started — battery 29%, notified"));
}

using HushwickLifecycleTest = HushwickTest;

TEST_F(HushwickLifecycleTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  ASSERT_TRUE(launch());
  const auto toggleState = [&] {
    const auto row = desktop().menuRow("Launch at login");
    return row ? row->toggleState : -2;
  };
  ASSERT_EQ(toggleState(), 0);

  ASSERT_TRUE(desktop().activateRow("Launch at login"));
  EXPECT_TRUE(desktop().waitUntil([&] { return toggleState() == 1; }));
  const std::string entry = readFile(desktop().autostartEntry());
  EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos) << desktop().autostartEntry();
  EXPECT_NE(entry.find("Exec="), std::string::npos) << entry;

  ASSERT_TRUE(desktop().activateRow("Launch at login"));
  EXPECT_TRUE(desktop().waitUntil([&] { return toggleState() == 0; }));
  EXPECT_FALSE(std::filesystem::exists(desktop().autostartEntry()));
}

struct Ending {
  const char* name;
  std::function<bool(HushwickDesktop&)> end;
};

class HushwickEndingTest : public HushwickTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(HushwickEndingTest, EndsWithStatusZero) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(GetParam().end(desktop()));
  EXPECT_EQ(desktop().hushwick().waitForExit(std::chrono::steady_clock::now() + seconds(10)),
            std::optional(0));
}

INSTANTIATE_TEST_SUITE_P(
    , HushwickEndingTest,
    ::testing::Values(Ending{"QuitFromTheMenu",
                             [](HushwickDesktop& d) { return d.activateRow("Quit Hushwick"); }},
                      Ending{"Sigterm",
                             [](HushwickDesktop& d) {
                               return ::kill(d.hushwick().pid(), SIGTERM) == 0;
                             }}),
    [](const ::testing::TestParamInfo<Ending>& param) { return param.param.name; });

}  // namespace
}  // namespace hushwick::test_support
