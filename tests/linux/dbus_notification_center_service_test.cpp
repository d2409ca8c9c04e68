// SPDX-License-Identifier: MIT
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/recording_log_sink.h"
#include "glib_test_support.h"
#include "linux/notify/dbus_notification_center.h"
#include "linux/system/glib_glue.h"
#include "notify/notifier.h"
#include "platform/services.h"
#include "private_bus.h"
#include "private_bus_environment.h"

namespace hushwick::linux_platform {
namespace {

using test_support::BusNameServer;
using test_support::PrivateBus;
using test_support::PrivateBusEnvironment;
using testing::runPending;
using testing::runUntil;

constexpr const char* kServerName = "org.freedesktop.Notifications";

PrivateBusEnvironment* const sessionBus =
    static_cast<PrivateBusEnvironment*>(::testing::AddGlobalTestEnvironment(
        new PrivateBusEnvironment(PrivateBusEnvironment::Serves::session)));

// One Notify call as the mock server received it.
struct ReceivedNotification {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::string actions;  // printed, "@as []" when there are none
  std::string hints;    // printed, e.g. "{'sound-name': <'message-new-instant'>}"
  std::int32_t expireTimeout = 0;
};

// Records what each completion was called with, and how often.
struct AnswerLog {
  int authorizationCalls = 0;
  bool granted = false;
  std::optional<std::string> authorizationError;
  int addCalls = 0;
  std::vector<std::optional<std::string>> addErrors;

  NotificationCenter::AuthorizationCompletion authorization() {
    return [this](bool isGranted, std::optional<std::string> error) {
      ++authorizationCalls;
      granted = isGranted;
      authorizationError = std::move(error);
    };
  }
  NotificationCenter::AddCompletion add() {
    return [this](std::optional<std::string> error) {
      ++addCalls;
      addErrors.push_back(std::move(error));
    };
  }
};

NotificationRequest request(std::string title, std::string body,
                            NotificationSound sound = NotificationSound::platformDefault) {
  return {"5D6C7E2A-3B4F-4A1D-9C8E-0F1A2B3C4D5E",
          NotificationContent{std::move(title), std::move(body), sound}};
}

class DbusNotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(sessionBus->startError.empty()) << sessionBus->startError;
    python_ = test_support::dbusmockPython();
    if (python_.empty()) GTEST_SKIP() << "python3-dbusmock is not installed";
    center_ = std::make_unique<DbusNotificationCenter>(centerLog_);
  }

  void TearDown() override {
    center_.reset();
    if (serverRunning_) {
      EXPECT_TRUE(server_.stop());
    }
    runPending();
  }

  PrivateBus& bus() { return *sessionBus->bus; }

  void startServer() {
    const std::string error =
        server_.start(bus(), {python_, "-m", "dbusmock", "--template", "notification_daemon"},
                      kServerName, bus().dir() + "/notification-server.log");
    ASSERT_TRUE(error.empty()) << error;
    serverRunning_ = true;
  }

  void stopServer() {
    ASSERT_TRUE(server_.stop()) << "the notification server's name is still owned";
    serverRunning_ = false;
  }

  // The calls of `method` that the mock server has received, each as its argument tuple.
  std::vector<linux_platform::GVariantPtr> receivedCalls(const char* method) {
    GErrorSlot error;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus().connection(), kServerName, DbusNotificationCenter::kObjectPath,
        "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", method),
        G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    EXPECT_TRUE(reply) << error.message();
    std::vector<GVariantPtr> calls;
    if (!reply) return calls;
    const GVariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      const GVariantPtr call(g_variant_get_child_value(list.get(), i));
      calls.emplace_back(g_variant_get_child_value(call.get(), 1));
    }
    return calls;
  }

  std::vector<ReceivedNotification> receivedNotifications() {
    std::vector<ReceivedNotification> out;
    for (const auto& args : receivedCalls("Notify")) {
      EXPECT_EQ(g_variant_n_children(args.get()), 8U);
      if (g_variant_n_children(args.get()) != 8) continue;
      auto arg = [&](gsize i) {
        const GVariantPtr boxed(g_variant_get_child_value(args.get(), i));
        return GVariantPtr(g_variant_get_variant(boxed.get()));
      };
      auto text = [&](gsize i) -> std::string {
        const GVariantPtr v = arg(i);
        return g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) != 0
                   ? g_variant_get_string(v.get(), nullptr)
                   : "<not a string: " + printed(v.get()) + ">";
      };
      ReceivedNotification n;
      n.appName = text(0);
      const GVariantPtr replaces = arg(1);
      n.replacesId = g_variant_is_of_type(replaces.get(), G_VARIANT_TYPE_UINT32) != 0
                         ? g_variant_get_uint32(replaces.get())
                         : 0xFFFFFFFFU;
      n.appIcon = text(2);
      n.summary = text(3);
      n.body = text(4);
      n.actions = printed(arg(5).get());
      n.hints = printed(arg(6).get());
      const GVariantPtr expire = arg(7);
      n.expireTimeout = g_variant_is_of_type(expire.get(), G_VARIANT_TYPE_INT32) != 0
                            ? g_variant_get_int32(expire.get())
                            : 12345;
      out.push_back(n);
    }
    return out;
  }

  static std::string printed(GVariant* value) {
    const GCharPtr text(g_variant_print(value, TRUE));
    return text.get();
  }

  std::string python_;
  BusNameServer server_;
  bool serverRunning_ = false;
  fakes::RecordingLogSink centerLog_;
  std::unique_ptr<DbusNotificationCenter> center_;
  AnswerLog answers_;
};

TEST_F(DbusNotificationCenterTest, EachPostIsANewNotificationFromHushwick) {
  startServer();
  const std::string title = "Jabra battery low — 12 %";
  const std::string body = "Charge your headset… before the call → ends";
  center_->add(request(title, body), answers_.add());
  center_->add(request(title, body), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls == 2; }));
  EXPECT_EQ(answers_.addErrors[0], std::nullopt);
  EXPECT_EQ(answers_.addErrors[1], std::nullopt);

  const auto received = receivedNotifications();
  ASSERT_EQ(received.size(), 2U);
  for (const auto& n : received) {
    EXPECT_EQ(n.appName, "Hushwick");
    EXPECT_EQ(n.replacesId, 0U);
    EXPECT_EQ(n.appIcon, "io.hushwick.Hushwick");
    EXPECT_EQ(n.summary, title);
    EXPECT_EQ(n.body, body);
    EXPECT_EQ(n.actions, "@as []");
    EXPECT_EQ(n.expireTimeout, -1);
  }
}

TEST_F(DbusNotificationCenterTest, SoundIsAskedForThroughHints) {
  struct Case {
    const char* name;
    NotificationSound sound;
    const char* hints;
  } cases[] = {
      {"default sound", NotificationSound::platformDefault,
       "{'sound-name': <'message-new-instant'>, 'desktop-entry': <'io.hushwick.Hushwick'>}"},
      {"no sound", NotificationSound::none,
       "{'suppress-sound': <true>, 'desktop-entry': <'io.hushwick.Hushwick'>}"},
  };
  startServer();
  for (const auto& c : cases) {
    center_->add(request("Title", "Body", c.sound), answers_.add());
  }
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls == static_cast<int>(std::size(cases)); }));
  const auto received = receivedNotifications();
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(received[i].hints, cases[i].hints) << cases[i].name;
  }
}

TEST_F(DbusNotificationCenterTest, TextsThatAreNotUtf8AreShownWithReplacementCharacters) {
  startServer();
  center_->add(request("Bad \xFF title", "Bad \xC3 body"), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls == 1; }));
  EXPECT_EQ(answers_.addErrors[0], std::nullopt);
  const auto received = receivedNotifications();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].summary, "Bad \uFFFD title");
  EXPECT_EQ(received[0].body, "Bad \uFFFD body");
}

TEST_F(DbusNotificationCenterTest, PermissionIsGrantedWhenTheServerAnswers) {
  startServer();
  center_->requestAuthorization(kNotificationOptionAlert | kNotificationOptionSound,
                                answers_.authorization());
  ASSERT_TRUE(runUntil([&] { return answers_.authorizationCalls > 0; }));
  EXPECT_TRUE(answers_.granted);
  EXPECT_EQ(answers_.authorizationError, std::nullopt);
  EXPECT_EQ(receivedCalls("GetCapabilities").size(), 1U);
}

TEST_F(DbusNotificationCenterTest, WithoutAServerPermissionIsRefusedAndPostsFail) {
  center_->requestAuthorization(kNotificationOptionAlert | kNotificationOptionSound,
                                answers_.authorization());
  center_->add(request("Title", "Body"), answers_.add());
  // Never answered from inside the call, even when the answer is known at once.
  EXPECT_EQ(answers_.authorizationCalls, 0);
  EXPECT_EQ(answers_.addCalls, 0);

  ASSERT_TRUE(runUntil([&] { return answers_.authorizationCalls > 0 && answers_.addCalls > 0; }));
  runPending();
  EXPECT_EQ(answers_.authorizationCalls, 1);
  EXPECT_EQ(answers_.addCalls, 1);
  EXPECT_FALSE(answers_.granted);
  const std::string serviceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown: ";
  ASSERT_TRUE(answers_.authorizationError.has_value());
  EXPECT_EQ(answers_.authorizationError->rfind(serviceUnknown, 0), 0U)
      << *answers_.authorizationError;
  ASSERT_TRUE(answers_.addErrors[0].has_value());
  EXPECT_EQ(*answers_.addErrors[0], *answers_.authorizationError);
}

TEST_F(DbusNotificationCenterTest, PostAfterTheServerQuitFails) {
  startServer();
  center_->add(request("First", "Body"), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls == 1; }));
  ASSERT_EQ(answers_.addErrors[0], std::nullopt);

  stopServer();
  center_->add(request("Second", "Body"), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls == 2; }));
  ASSERT_TRUE(answers_.addErrors[1].has_value());
  EXPECT_NE(answers_.addErrors[1]->find("ServiceUnknown"), std::string::npos)
      << *answers_.addErrors[1];
}

constexpr const char* kNoServer = "No notification server: low-battery warnings cannot be shown";
constexpr const char* kServerConnected = "Notification server connected";

TEST_F(DbusNotificationCenterTest, AMissingServerIsSaidOnceAndItsArrivalOnce) {
  center_->requestAuthorization(kNotificationOptionAlert, answers_.authorization());
  center_->add(request("Title", "Body"), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.authorizationCalls > 0 && answers_.addCalls > 0; }));
  EXPECT_EQ(centerLog_.messages("notify"), std::vector<std::string>{kNoServer});

  // A server that starts later is noticed without any call being made.
  startServer();
  ASSERT_TRUE(runUntil([&] { return centerLog_.messages("notify").size() == 2; }));
  center_->add(request("Title", "Body"), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls == 2; }));
  EXPECT_EQ(answers_.addErrors[1], std::nullopt);
  EXPECT_EQ(centerLog_.messages("notify"), (std::vector<std::string>{kNoServer, kServerConnected}));

  // Gone again while the program runs: said again at the first call that misses it.
  stopServer();
  center_->add(request("Title", "Body"), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls == 3; }));
  EXPECT_EQ(centerLog_.messages("notify"),
            (std::vector<std::string>{kNoServer, kServerConnected, kNoServer}));
}

TEST_F(DbusNotificationCenterTest, AServerThereFromTheStartIsNotNews) {
  startServer();
  center_->requestAuthorization(kNotificationOptionAlert, answers_.authorization());
  center_->add(request("Title", "Body"), answers_.add());
  ASSERT_TRUE(runUntil([&] { return answers_.authorizationCalls > 0 && answers_.addCalls > 0; }));
  EXPECT_TRUE(centerLog_.lines.empty());
}

TEST_F(DbusNotificationCenterTest, ACentreDestroyedWhileWatchingForAServerSaysNothingMore) {
  // A centre that lives on watches on the same connection: once it has seen the server, the
  // destroyed one's watch would have been told too.
  fakes::RecordingLogSink survivorLog;
  DbusNotificationCenter survivor(survivorLog);
  AnswerLog survivorAnswers;
  center_->add(request("Title", "Body"), answers_.add());
  survivor.add(request("Title", "Body"), survivorAnswers.add());
  ASSERT_TRUE(runUntil([&] { return answers_.addCalls > 0 && survivorAnswers.addCalls > 0; }));
  center_.reset();
  startServer();
  ASSERT_TRUE(runUntil([&] { return survivorLog.messages("notify").size() == 2; }));
  runPending();
  EXPECT_EQ(centerLog_.messages("notify"), std::vector<std::string>{kNoServer});
}

TEST_F(DbusNotificationCenterTest, CompletionsOfADestroyedCentreNeverRun) {
  startServer();
  // One answer first, so that this centre's next call goes straight out on the connection.
  AnswerLog early;
  center_->add(request("Sent", "Body"), early.add());
  ASSERT_TRUE(runUntil([&] { return early.addCalls == 1; }));
  center_->add(request("In flight", "Body"), early.add());
  center_->requestAuthorization(kNotificationOptionAlert, early.authorization());
  center_.reset();

  // A centre destroyed while it still waits for its connection.
  AnswerLog unconnected;
  auto fresh = std::make_unique<DbusNotificationCenter>(centerLog_);
  fresh->add(request("Queued", "Body"), unconnected.add());
  fresh.reset();

  // Replies come back in the order the calls went out: once this one is answered, any answer
  // to the calls above would have arrived too.
  AnswerLog later;
  DbusNotificationCenter survivor(centerLog_);
  survivor.add(request("Later", "Body"), later.add());
  ASSERT_TRUE(runUntil([&] { return later.addCalls == 1; }));
  runPending();
  EXPECT_EQ(early.addCalls, 1);
  EXPECT_EQ(early.authorizationCalls, 0);
  EXPECT_EQ(unconnected.addCalls, 0);
}

TEST_F(DbusNotificationCenterTest, NotifierPostsWithTheDefaultSoundAndLogsThePermission) {
  startServer();
  fakes::RecordingLogSink log;
  Services services;
  services.logSink = &log;
  services.notifications = center_.get();

  Notifier::requestAuthorization(services);
  Notifier::post(services, "Low battery", "12 % left");
  ASSERT_TRUE(runUntil([&] { return receivedNotifications().size() == 1 && !log.lines.empty(); }));
  const auto received = receivedNotifications();
  EXPECT_EQ(received[0].summary, "Low battery");
  EXPECT_EQ(received[0].body, "12 % left");
  EXPECT_EQ(received[0].hints,
            "{'sound-name': <'message-new-instant'>, 'desktop-entry': <'io.hushwick.Hushwick'>}");
  EXPECT_EQ(log.messages("notify"),
            std::vector<std::string>{"Notification permission granted=true error=none"});
}

}  // namespace
}  // namespace hushwick::linux_platform
