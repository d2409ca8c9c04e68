// SPDX-License-Identifier: MIT
#include "notify/notifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "fakes/fake_notification_center.h"
#include "fakes/recording_log_sink.h"
#include "platform/logger.h"
#include "platform/services.h"

namespace hushwick {
namespace {

class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest() {
    services.notifications = &center;
    services.logSink = &log;
  }

  fakes::FakeNotificationCenter center;
  fakes::RecordingLogSink log;
  Services services;
};

TEST_F(NotifierTest, AsksForAlertsWithSoundAndLogsOnlyWhenAnswered) {
  Notifier::requestAuthorization(services);
  ASSERT_EQ(center.authorizationRequests.size(), 1U);
  EXPECT_EQ(center.authorizationRequests[0].options, 6U);  // alert 4 | sound 2, no badge
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(NotifierTest, LogsThePermissionAnswer) {
  struct Case {
    const char* name;
    bool granted;
    std::optional<std::string> error;
    const char* expected;
  } cases[] = {
      {"granted", true, std::nullopt, "Notification permission granted=true error=none"},
      {"refused without error", false, std::nullopt,
       "Notification permission granted=false error=none"},
      {"request failed", false, "Notifications are not allowed for this application",
       "Notification permission granted=false error=Notifications are not allowed for this "
       "application"},
  };
  for (const auto& c : cases) {
    fakes::FakeNotificationCenter fresh;
    services.notifications = &fresh;
    log.clear();
    Notifier::requestAuthorization(services);
    fresh.answerAuthorization(0, c.granted, c.error);

    ASSERT_EQ(log.lines.size(), 1U) << c.name;
    EXPECT_EQ(log.lines[0].level, LogLevel::info) << c.name;
    EXPECT_EQ(log.lines[0].subsystem, kBundleIdentifier) << c.name;
    EXPECT_EQ(log.lines[0].category, "notify") << c.name;
    EXPECT_EQ(log.lines[0].message, c.expected) << c.name;
    EXPECT_TRUE(fresh.added.empty()) << c.name;
  }
}

TEST_F(NotifierTest, AnswerOnAnotherThreadIsLogged) {
  Notifier::requestAuthorization(services);
  std::thread platform([&] { center.answerAuthorization(0, true); });
  platform.join();
  EXPECT_EQ(log.messages("notify"),
            std::vector<std::string>{"Notification permission granted=true error=none"});
}

TEST_F(NotifierTest, PostsTitleBodyAndDefaultSoundAtOnce) {
  struct Case {
    const char* name;
    std::string title;
    std::string body;
  } cases[] = {
      {"warning", "Jabra battery low: 29%",
       "Your Speak2 75 is under 30%. Plug it in before the call runs long."},
      {"empty title", "", "body"},
      {"empty body", "title", ""},
      {"both empty", "", ""},
      {"non-ASCII and format characters kept", "Call \xE2\x80\x94 %{public}s %d",
       "\xE2\x80\xA6 \xE2\x86\x92"},
  };
  for (const auto& c : cases) {
    center.added.clear();
    Notifier::post(services, c.title, c.body);
    ASSERT_EQ(center.added.size(), 1U) << c.name;
    const auto& content = center.added[0].request.content;
    EXPECT_EQ(content.title, c.title) << c.name;
    EXPECT_EQ(content.body, c.body) << c.name;
    EXPECT_EQ(content.sound, NotificationSound::platformDefault) << c.name;
  }
  EXPECT_TRUE(center.authorizationRequests.empty()) << "posting does not ask for permission";
}

TEST_F(NotifierTest, EveryPostHasItsOwnVersion4Identifier) {
  Notifier::post(services, "Jabra battery low: 12%", "same body");
  Notifier::post(services, "Jabra battery low: 12%", "same body");
  ASSERT_EQ(center.added.size(), 2U);
  const std::string& first = center.added[0].request.identifier;
  const std::string& second = center.added[1].request.identifier;
  EXPECT_NE(first, second);

  const std::regex version4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (const auto& id : {first, second}) {
    EXPECT_EQ(id.size(), 36U) << id;
    EXPECT_TRUE(std::regex_match(id, version4)) << id;
  }
}

TEST_F(NotifierTest, IdentifiersAreRandomInEveryFreeDigit) {
  // Over 32 identifiers, every digit but the version varies: a generator that left some bytes
  // fixed would show here (a false alarm has a chance of about 16^-31 per digit).
  constexpr int kPosts = 32;
  for (int i = 0; i < kPosts; ++i) Notifier::post(services, "t", "b");
  ASSERT_EQ(center.added.size(), static_cast<std::size_t>(kPosts));
  for (std::size_t pos = 0; pos < 36; ++pos) {
    if (pos == 8 || pos == 13 || pos == 14 || pos == 18 || pos == 23) continue;  // dashes, version
    std::set<char> seen;
    for (const auto& added : center.added) seen.insert(added.request.identifier.at(pos));
    EXPECT_GT(seen.size(), 1U) << "digit " << pos << " never changes";
  }
}

TEST_F(NotifierTest, FailedPostIsLoggedAsAnErrorAndSuccessNotAtAll) {
  Notifier::post(services, "a", "b");
  Notifier::post(services, "c", "d");
  center.finishAdd(0);
  EXPECT_TRUE(log.lines.empty());

  center.finishAdd(1, "Notifications are not allowed for this application");
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0].level, LogLevel::error);
  EXPECT_EQ(log.lines[0].category, "notify");
  EXPECT_EQ(log.lines[0].message,
            "Notification failed: Notifications are not allowed for this application");
}

}  // namespace
}  // namespace hushwick
