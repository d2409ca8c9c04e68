// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "app/menu_content.h"
#include "app/mute_coordinator.h"
#include "coordinator_fixture.h"

namespace hushwick::testing {
namespace {

std::string reportLine(const std::string& tail) {
  return "Now drawing from 'Battery Power'\n"
         " -InternalBattery-0 (id=1234)\t95%; discharging; present: true\n"
         " -Jabra Speak2 75 (id=77)\t" +
         tail + "\n";
}

class CallStartWarningTest : public CoordinatorFixture {};

TEST_F(CallStartWarningTest, WarnsOnlyBelowThirtyPercentWhenNotCharging) {
  struct Case {
    const char* name;
    std::optional<std::string> report;
    bool warns;
  } cases[] = {
      {"29, discharging", reportLine("29%; discharging; 1:10 remaining present: true"), true},
      {"0, discharging", reportLine("0%; discharging"), true},
      {"30, discharging", reportLine("30%; discharging"), false},
      {"10, charging", reportLine("10%; charging"), false},
      {"no reading", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    notifications.added.clear();
    audio.device(kHeadset).running = 0;
    power.setReport(c.report);
    make();
    finishReadings();

    setInCall(true);
    finishReadings();

    if (!c.warns) {
      EXPECT_TRUE(notifications.added.empty());
      EXPECT_EQ(coordinator->lastEvent(), "Waiting for Jabra button…");
      continue;
    }
    ASSERT_EQ(notifications.added.size(), 1U);
    const auto level = std::to_string(*coordinator->battery().level());
    const auto& content = notifications.added[0].request.content;
    EXPECT_EQ(content.title, "Jabra battery low: " + level + "%");
    EXPECT_EQ(content.body, "Your Speak2 75 is under 30%. Plug it in before the call runs long.");
    EXPECT_EQ(coordinator->lastEvent(),
              std::string(kTime) + "Call started — battery " + level + "%, notified");
  }
}

TEST_F(CallStartWarningTest, BodyNamesTheAttachedHeadset) {
  audio.removeDevice(kHeadset);
  audio.addDevice(kHeadset, "Jabra Evolve2 65");
  power.setReport(reportLine("12%; discharging"));
  make();
  setInCall(true);
  finishReadings();
  ASSERT_EQ(notifications.added.size(), 1U);
  EXPECT_EQ(notifications.added[0].request.content.body,
            "Your Evolve2 65 is under 30%. Plug it in before the call runs long.");
}

TEST(HeadsetModel, IsTheDeviceNameWithoutTheMaker) {
  struct Case {
    std::optional<std::string> deviceName;
    const char* model;
  } cases[] = {
      {"Jabra Evolve2 65", "Evolve2 65"},
      {"Jabra Speak2 75", "Speak2 75"},
      {"Evolve2 85", "Evolve2 85"},  // no maker in front
      {"Jabra", "Jabra"},            // nothing but the maker: say that much
      {"Jabra ", "Speak2 75"},       // the maker and nothing after it
      {"", "Speak2 75"},             // a name that could not be read
      {std::nullopt, "Speak2 75"},   // no headset attached
      {"JabraLink 380", "JabraLink 380"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headsetModel(c.deviceName), c.model) << c.deviceName.value_or("<none>");
  }
}

TEST_F(CallStartWarningTest, ExactTextsAtTwentyNinePercent) {
  power.setReport(reportLine("29%; discharging"));
  make();
  setInCall(true);
  finishReadings();
  ASSERT_EQ(notifications.added.size(), 1U);
  EXPECT_EQ(notifications.added[0].request.content.title, "Jabra battery low: 29%");
  EXPECT_EQ(coordinator->lastEvent(), "08:00  Call started — battery 29%, notified");
}

TEST_F(CallStartWarningTest, UsesTheFreshReadingTakenAtCallStart) {
  power.enqueue(reportLine("80%; discharging"));  // the reading at start-up
  power.setReport(reportLine("12%; discharging"));
  make();
  finishReadings();
  ASSERT_EQ(coordinator->battery().level(), 80);

  setInCall(true);
  ASSERT_EQ(background.pendingCount(), 1U);  // a refresh of its own
  finishReadings();

  ASSERT_EQ(notifications.added.size(), 1U);
  EXPECT_EQ(notifications.added[0].request.content.title, "Jabra battery low: 12%");
}

TEST_F(CallStartWarningTest, TwoCallStartsGiveTwoReadingsAndTwoNotifications) {
  power.setReport(reportLine("20%; discharging"));
  make();
  finishReadings();
  const auto readsBefore = power.callCount();

  setInCall(true);
  setInCall(false);
  setInCall(true);
  finishReadings();

  EXPECT_EQ(power.callCount(), readsBefore + 2);
  ASSERT_EQ(notifications.added.size(), 2U);
  EXPECT_NE(notifications.added[0].request.identifier, notifications.added[1].request.identifier);
}

TEST_F(CallStartWarningTest, HeadsetAlreadyInUseAtStartIsNoCallStart) {
  power.setReport(reportLine("5%; discharging"));
  audio.device(kHeadset).running = 1;
  make();
  finishReadings();
  EXPECT_TRUE(coordinator->jabra().isInCall());
  EXPECT_TRUE(notifications.added.empty());
  EXPECT_EQ(power.callCount(), 1U);  // only the reading at start-up
}

// The warning is noted when it is sent; one the platform refuses is then said to have not shown.
TEST_F(CallStartWarningTest, ARefusedWarningIsSaidOnTheStatusLine) {
  struct Case {
    const char* name;
    std::optional<std::string> error;
    std::string status;
  } cases[] = {
      {"shown", std::nullopt, "08:00  Call started — battery 15%, notified"},
      {"refused", "org.freedesktop.DBus.Error.ServiceUnknown: no server",
       "08:00  Call started — battery 15% — no notification server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.reset();
    notifications = fakes::FakeNotificationCenter{};
    audio.device(kHeadset).running = 0;
    power.setReport(reportLine("15%; discharging"));
    make();
    notifications.answerAuthorization(0, false);
    setInCall(true);
    finishReadings();
    ASSERT_EQ(notifications.added.size(), 1U);
    EXPECT_EQ(coordinator->lastEvent(), "08:00  Call started — battery 15%, notified");

    // The answer comes on a platform thread.
    std::thread platform([&] { notifications.finishAdd(0, c.error); });
    platform.join();
    queue.drain();
    EXPECT_EQ(coordinator->lastEvent(), c.status);
  }
}

TEST_F(CallStartWarningTest, AnAnswerAfterTheCoordinatorIsGoneDoesNothing) {
  power.setReport(reportLine("15%; discharging"));
  make();
  setInCall(true);
  finishReadings();
  ASSERT_EQ(notifications.added.size(), 1U);
  coordinator.reset();
  notifications.finishAdd(0, "refused");
  queue.drain();
}

}  // namespace
}  // namespace hushwick::testing
