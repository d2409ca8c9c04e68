// SPDX-License-Identifier: MIT
#include "app/menu_content.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/hushwick_app.h"
#include "coordinator_fixture.h"
#include "fakes/recording_drawing_context.h"

namespace hushwick::testing {
namespace {

using Kind = MenuRow::Kind;
using Command = MenuRow::Command;

class MenuContentTest : public CoordinatorFixture {
 protected:
  MenuContent& menu(bool launchAtLogin = false) {
    if (!coordinator) make();
    content = std::make_unique<MenuContent>(*coordinator, services, launchAtLogin);
    return *content;
  }

  static std::vector<std::string> texts(const std::vector<MenuRow>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(r.kind == Kind::divider ? "---" : r.text);
    return out;
  }

  std::unique_ptr<MenuContent> content;
};

TEST_F(MenuContentTest, StatusFollowsTheHeadsetAndTheCombinedMuteState) {
  struct Case {
    const char* name;
    bool headset;
    bool inCall;
    float volume;               // 0.0: the headset reads muted
    std::optional<bool> teams;  // what a poll in the call reads from Teams
    std::string status;
  } cases[] = {
      {"no headset, even in a call", false, true, 0.6F, std::nullopt, "Jabra not connected"},
      {"headset, no call", true, false, 0.0F, std::nullopt, "Not on a call"},
      {"in a call, headset muted, Teams unknown", true, true, 0.0F, std::nullopt,
       "On a call — muted"},
      {"in a call, both live", true, true, 0.6F, std::nullopt, "On a call — live"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    audio = fakes::FakeAudioHardware{};
    teams = fakes::FakeTeamsControl{};
    teams.state = c.teams;
    audio.addDevice(kHeadset, c.headset ? "Jabra Speak2 75" : "Built-in Microphone");
    audio.device(kHeadset).volume = c.volume;
    audio.device(kHeadset).running = c.inCall ? 1 : 0;
    auto& m = menu();
    if (c.teams) {
      queue.advance(1.0);
      ASSERT_EQ(coordinator->teamsMuted(), c.teams);
    }
    EXPECT_EQ(m.statusText(), c.status);
    EXPECT_EQ(m.rows().front().text, c.status);
    EXPECT_TRUE(m.rows().front().localizable);
  }
}

TEST_F(MenuContentTest, RowsInOrderBeforeAnyEvent) {
  accessibility.trusted = false;
  const auto rows = menu().rows();
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"Not on a call", "Waiting for Jabra button…",
                                                   "---", "Grant Accessibility…", "Launch at login",
                                                   "---", "Quit Hushwick"}));
  EXPECT_FALSE(rows[1].localizable);  // the status line is shown as stored
  EXPECT_EQ(rows[3].kind, Kind::button);
  EXPECT_EQ(rows[4].kind, Kind::toggle);
  EXPECT_EQ(rows[6].command, Command::quit);
  EXPECT_EQ(rows[6].shortcut, KeyboardShortcut{'q'});
}

TEST_F(MenuContentTest, GrantAccessibilityOnlyWhileUntrustedAskedAtEachBuild) {
  accessibility.trusted = true;
  auto& m = menu();
  EXPECT_EQ(texts(m.rows())[3], "Launch at login");
  accessibility.trusted = false;
  EXPECT_EQ(texts(m.rows())[3], "Grant Accessibility…");

  m.activate(Command::grantAccessibility);
  EXPECT_EQ(accessibility.promptCount, 1U);
}

TEST_F(MenuContentTest, BatteryRowSitsBetweenStatusAndLastEventWhenThereIsALevel) {
  struct Case {
    std::optional<std::string> report;
    std::optional<std::string> row;
  } cases[] = {
      {"-Jabra Speak2 75 (id=77)\t0%; discharging\n", "Battery: 0%"},
      {"-Jabra Speak2 75 (id=77)\t85%; charging\n", "Battery: 85% (charging)"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    coordinator.reset();
    power.setReport(c.report);
    auto& m = menu();
    finishReadings();
    const auto t = texts(m.rows());
    if (c.row) {
      EXPECT_EQ(t[1], *c.row);
      EXPECT_EQ(t[2], "Waiting for Jabra button…");
    } else {
      EXPECT_EQ(t[1], "Waiting for Jabra button…");
    }
  }
}

TEST_F(MenuContentTest, LastEventRowShowsTheStatusLine) {
  auto& m = menu();
  teams.result = TeamsUI::Result::teamsNotRunning;
  pressMute();
  EXPECT_EQ(m.rows()[1].text, "08:00  Mute — Teams not running");
}

// The toggle stays true to the login item, and a failure says why on the status line.
TEST_F(MenuContentTest, FailedLoginItemChangeFallsBackToTheRealStatusAndSaysWhy) {
  const std::string waiting = "Waiting for Jabra button…";
  struct Case {
    const char* name;
    bool initial;
    bool enabled;
    bool registerFails;
    bool unregisterFails;
    bool expected;
    std::vector<std::string> calls;
    std::string status;
  } cases[] = {
      {"on succeeds", false, false, false, false, true, {"register"}, waiting},
      {"on fails while not registered: handler runs again with off",
       false,
       false,
       true,
       false,
       false,
       {"register", "unregister"},
       std::string(kTime) + "Launch at login not turned on — denied"},
      {"off fails while registered: handler runs again with on",
       true,
       true,
       false,
       true,
       true,
       {"unregister", "register"},
       std::string(kTime) + "Launch at login not turned off — denied"},
      {"off succeeds", true, true, false, false, false, {"unregister"}, waiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    content.reset();
    coordinator.reset();
    loginItem = fakes::FakeLoginItem{};
    loginItem.enabled = c.enabled;
    if (c.registerFails) loginItem.registerError = "denied";
    if (c.unregisterFails) loginItem.unregisterError = "denied";
    auto& m = menu(c.initial);

    m.setLaunchAtLogin(!c.initial);

    EXPECT_EQ(m.launchAtLogin(), c.expected);
    EXPECT_EQ(m.rows()[3].toggleOn, c.expected);
    EXPECT_EQ(loginItem.calls, c.calls);
    EXPECT_EQ(coordinator->lastEvent(), c.status);
  }
}

TEST_F(MenuContentTest, QuitEndsTheApplication) {
  menu().activate(Command::quit);
  EXPECT_EQ(application.terminateCount, 1);
}

// The icon is drawn in the tint during a call and as a template image outside one.
TEST_F(MenuContentTest, IconTintFollowsCallAndMuteState) {
  struct Case {
    const char* name;
    bool inCall;
    float volume;
    std::optional<std::string> deviceName;
    bool isTemplate;
    Color paint;
  } cases[] = {
      {"no call, live", false, 0.6F, "Jabra Speak2 75", true, Color::black()},
      {"no call, muted", false, 0.0F, "Jabra Speak2 75", true, Color::black()},
      {"call, muted: red", true, 0.0F, "Jabra Speak2 75", false, Color::systemRed()},
      {"call, live: green", true, 0.6F, "Jabra Speak2 75", false, Color::systemGreen()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    audio = fakes::FakeAudioHardware{};
    audio.addDevice(kHeadset, c.deviceName);
    audio.device(kHeadset).volume = c.volume;
    audio.device(kHeadset).running = c.inCall ? 1 : 0;
    make();
    const Image icon = coordinator->menuBarIcon();
    EXPECT_EQ(icon.isTemplate, c.isTemplate);
    fakes::RecordingDrawingContext context;
    ASSERT_TRUE(icon.draw(&context));
    bool sawPaint = false;
    for (const auto& command : context.commands) {
      if (command.op == fakes::RecordingDrawingContext::Command::Op::setFillColor) {
        EXPECT_EQ(command.color, c.paint);
        sawPaint = true;
      }
      EXPECT_NE(command.op, fakes::RecordingDrawingContext::Command::Op::setAlpha)
          << "a connected headset is drawn at full opacity";
    }
    EXPECT_TRUE(sawPaint);
  }
}

// The icon's state in words, part for part what the picture shows; Teams' state counts first,
// as for the slash.
TEST_F(MenuContentTest, IconDescriptionSaysWhatTheIconShows) {
  struct Case {
    const char* name;
    bool headset;
    bool inCall;
    float volume;
    std::optional<bool> teams;
    std::string description;
  } cases[] = {
      {"no call, live", true, false, 0.6F, std::nullopt, "Hushwick: microphone live"},
      {"no call, muted", true, false, 0.0F, std::nullopt, "Hushwick: microphone muted"},
      {"call, muted", true, true, 0.0F, std::nullopt, "Hushwick: microphone muted, on a call"},
      {"call, headset live, Teams muted", true, true, 0.6F, true,
       "Hushwick: microphone muted, on a call"},
      {"call, live", true, true, 0.6F, false, "Hushwick: microphone live, on a call"},
      {"no headset", false, false, 0.6F, std::nullopt,
       "Hushwick: microphone live, Jabra not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    audio = fakes::FakeAudioHardware{};
    teams = fakes::FakeTeamsControl{};
    teams.state = c.teams;
    if (c.headset) {
      audio.addDevice(kHeadset, "Jabra Speak2 75");
      audio.device(kHeadset).volume = c.volume;
      audio.device(kHeadset).running = c.inCall ? 1 : 0;
    }
    make();
    if (c.teams) {
      queue.advance(1.0);
      ASSERT_EQ(coordinator->teamsMuted(), c.teams);
    }
    EXPECT_EQ(coordinator->menuBarIconDescription(), c.description);
  }
  // The scene hands it out with the label.
  HushwickApp app(services, teams);
  EXPECT_EQ(app.body().labelDescription, app.coordinator().menuBarIconDescription());
}

TEST_F(MenuContentTest, IconFadesWithoutAHeadset) {
  audio.removeDevice(kHeadset);
  make();
  fakes::RecordingDrawingContext context;
  ASSERT_TRUE(coordinator->menuBarIcon().draw(&context));
  bool faded = false;
  for (const auto& command : context.commands) {
    if (command.op == fakes::RecordingDrawingContext::Command::Op::setAlpha) {
      faded = command.alpha == 0.4;
    }
  }
  EXPECT_TRUE(faded);
}

// A second copy asks the running one to show itself; any session client may ask as often as it
// likes, and a burst shows one notification.
TEST_F(MenuContentTest, ASecondCopyStartedIsToldThatTheRunningOneIsInTheTray) {
  HushwickApp app(services, teams);
  app.body();
  const auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& n : notifications.added) out.push_back(n.request.content.title);
    return out;
  };
  const std::string told = "Hushwick is already running — its icon is in the tray";
  app.anotherCopyStarted();
  queue.advance(HushwickApp::kAlreadyRunningQuietSeconds - 0.5);
  app.anotherCopyStarted();
  EXPECT_EQ(titles(), std::vector<std::string>{told});
  queue.advance(0.5);
  app.anotherCopyStarted();
  EXPECT_EQ(titles(), (std::vector<std::string>{told, told}));
}

TEST_F(MenuContentTest, AppBuildsOneCoordinatorAndRebuildsOncePerBurst) {
  loginItem.enabled = true;
  HushwickApp app(services, teams);
  auto first = app.body();
  MuteCoordinator* built = &app.coordinator();
  EXPECT_TRUE(first.content.launchAtLogin());  // starts from the login item's status
  EXPECT_EQ(&app.body().content, &first.content);
  EXPECT_EQ(&app.coordinator(), built);

  int rebuilds = 0;
  std::string statusSeen;
  app.observe([&] {
    ++rebuilds;
    statusSeen = app.body().content.statusText();
  });
  setInCall(true);  // one announcement, and the rebuild reads the new state
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(statusSeen, "On a call — live");

  queue.advance(0.5);  // nothing announced: no rebuild
  EXPECT_EQ(rebuilds, 1);
  power.setReport("-Jabra Speak2 75 (id=77) 80%; charging\n");
  background.runAll();  // a reading changes both values: two announcements, one rebuild
  queue.drain();
  EXPECT_EQ(rebuilds, 2);

  // Idle outside a call, what it shows stays the same: each second's poll forgets a Teams state
  // that is already forgotten, and the minute's battery reading is the same as the last.
  // Nothing to rebuild.
  setInCall(false);
  ASSERT_EQ(rebuilds, 3);
  queue.advance(BatteryMonitor::kRefreshIntervalSeconds);
  background.runAll();
  queue.drain();
  EXPECT_EQ(rebuilds, 3);
}

// Without a tray the user is told how to get the icon: once per login, however often the
// platform finds no tray and however many copies start in that session.
TEST_F(MenuContentTest, NoTrayIsToldOncePerLogin) {
  const auto noTrayNotices = [&] {
    int count = 0;
    for (const auto& a : notifications.added) {
      if (a.request.content.title == HushwickApp::kNoTrayTitle) ++count;
      EXPECT_EQ(a.request.content.body, HushwickApp::kNoTrayBody);
    }
    return count;
  };
  {
    HushwickApp first(services, teams);
    first.body();
    first.menuBarExtraNotShown();
    first.menuBarExtraNotShown();
    EXPECT_EQ(noTrayNotices(), 1);
  }
  {
    SCOPED_TRACE("a second start in the same session");
    HushwickApp second(services, teams);
    second.body();
    second.menuBarExtraNotShown();
    EXPECT_EQ(noTrayNotices(), 1);
  }
  {
    SCOPED_TRACE("the next login");
    sessionMarks.marks.clear();
    HushwickApp next(services, teams);
    next.body();
    next.menuBarExtraNotShown();
    EXPECT_EQ(noTrayNotices(), 2);
  }
  {
    SCOPED_TRACE("a session that keeps no marks tells once per start");
    services.sessionMarks = nullptr;
    HushwickApp unmarked(services, teams);
    unmarked.body();
    unmarked.menuBarExtraNotShown();
    unmarked.menuBarExtraNotShown();
    EXPECT_EQ(noTrayNotices(), 3);
  }
}

}  // namespace
}  // namespace hushwick::testing
