// SPDX-License-Identifier: MIT
// The tray item against watchers that come late, restart, or refuse at first, and against
// hosts that click it: on a private session bus, the item served by this process and the
// watchers played by the test.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/recording_log_sink.h"
#include "glib_test_support.h"
#include "linux/system/glib_glue.h"
#include "linux/tray/status_notifier_item.h"
#include "private_bus.h"
#include "private_bus_environment.h"
#include "tray_host.h"

namespace hushwick::linux_platform {
namespace {

using namespace std::chrono_literals;
using test_support::PrivateBus;
using test_support::PrivateBusEnvironment;
using test_support::TrayHost;
using testing::runPending;
using testing::runUntil;

PrivateBusEnvironment* const sessionBus =
    static_cast<PrivateBusEnvironment*>(::testing::AddGlobalTestEnvironment(
        new PrivateBusEnvironment(PrivateBusEnvironment::Serves::session)));

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// A watcher that owns its name before it can take registrations, as a tray that is still
// starting: it refuses the first `refusals` calls with UnknownObject, then accepts.
class SlowWatcher {
 public:
  explicit SlowWatcher(int refusals) : refusals_(refusals) {}
  SlowWatcher(const SlowWatcher&) = delete;
  SlowWatcher& operator=(const SlowWatcher&) = delete;
  ~SlowWatcher() {
    if (objectId_ != 0) g_dbus_connection_unregister_object(connection_.get(), objectId_);
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  std::string start(const std::string& address) {
    GErrorSlot error;
    connection_ = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) return error.message();
    g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    objectId_ =
        g_dbus_connection_register_object(connection_.get(), TrayHost::kWatcherPath,
                                          node->interfaces[0], &vtable, this, nullptr, error.out());
    if (objectId_ == 0) return error.message();
    const GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", TrayHost::kWatcherName, 4U), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return error.message();
    return {};
  }

  int calls = 0;
  int accepted = 0;

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SlowWatcher*>(data);
    ++self->calls;
    if (self->calls <= self->refusals_) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownObject", "No such object yet");
      return;
    }
    ++self->accepted;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  int refusals_;
  GObjectRef<GDBusConnection> connection_;
  unsigned objectId_ = 0;
};

class TrayRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(sessionBus->startError.empty()) << sessionBus->startError;
    GErrorSlot error;
    connection = GObjectRef<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(connection) << error.message();
  }

  void TearDown() override {
    item.reset();
    runPending();
    host.stop();
    runPending();
  }

  void startItem() {
    item = std::make_unique<StatusNotifierItem>(
        connection.get(),
        StatusNotifierItem::Properties{"hushwick", "Hushwick", "Hardware", "/MenuBar"}, log);
  }

  // The lines of the tray's log that begin with `start`.
  [[nodiscard]] int logLines(const std::string& start) const {
    int n = 0;
    for (const auto& line : log.messages("tray")) n += line.starts_with(start) ? 1 : 0;
    return n;
  }

  // A method of the item called as a host calls it; the D-Bus error name, or "" for success.
  std::optional<std::string> callItem(const char* method, GVariant* parameters) {
    struct Answer {
      bool done = false;
      std::string error;
    } answer;
    g_dbus_connection_call(
        connection.get(), item->busName().c_str(), StatusNotifierItem::kObjectPath,
        "org.kde.StatusNotifierItem", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          GErrorSlot error;
          const GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (!reply) {
            const GCharPtr name(g_dbus_error_get_remote_error(error.get()));
            a->error = name ? name.get() : error.message();
          }
          a->done = true;
        },
        &answer);
    if (!runUntil([&] { return answer.done; }, 10s)) return std::nullopt;
    return answer.error;
  }

  fakes::RecordingLogSink log;
  GObjectRef<GDBusConnection> connection;
  TrayHost host;
  std::unique_ptr<StatusNotifierItem> item;
};

TEST_F(TrayRegistrationTest, RegistersAgainAfterEachOfTenQuickWatcherRestarts) {
  startItem();
  for (std::size_t restart = 1; restart <= 10; ++restart) {
    SCOPED_TRACE("watcher number " + std::to_string(restart));
    ASSERT_EQ(host.start(sessionBus->bus->address()), "");
    ASSERT_TRUE(host.waitForRegistrations(restart)) << host.lastError();
    ASSERT_TRUE(runUntil([&] { return item->registered(); }, 10s));
    // By its object path on the item's own connection, which hosts follow as the item.
    EXPECT_EQ(host.registrations().back().service, StatusNotifierItem::kObjectPath);
    EXPECT_EQ(host.registrations().back().sender,
              g_dbus_connection_get_unique_name(connection.get()));
    host.stop();
    ASSERT_TRUE(runUntil([&] { return !item->registered(); }, 10s));
  }
  EXPECT_EQ(logLines("Tray icon registered with "), 10);
  EXPECT_EQ(logLines("Tray icon not registered"), 0);
}

TEST_F(TrayRegistrationTest, WatcherThatStartsAfterTheItemGetsItsRegistration) {
  startItem();
  runPending();
  EXPECT_FALSE(item->watcherPresent());
  EXPECT_EQ(item->registrations(), 0);
  ASSERT_EQ(host.start(sessionBus->bus->address()), "");
  ASSERT_TRUE(host.waitForRegistrations(1)) << host.lastError();
  EXPECT_TRUE(runUntil([&] { return item->registered(); }, 10s));
}

// A tray that refuses at first (it owns its name before its object is there) gets the item a
// moment later; the refusal and the success are each logged once, however many tries it took.
TEST_F(TrayRegistrationTest, RefusedRegistrationIsRetriedAndLoggedOnce) {
  SlowWatcher watcher(4);
  ASSERT_EQ(watcher.start(sessionBus->bus->address()), "");
  startItem();
  ASSERT_TRUE(runUntil([&] { return item->registered(); }, 10s))
      << watcher.calls << " registration calls";
  EXPECT_EQ(watcher.calls, 5);
  EXPECT_EQ(watcher.accepted, 1);
  EXPECT_EQ(logLines("Tray icon not registered with "), 1);
  EXPECT_EQ(logLines("Tray icon registered with "), 1);
  // Accepted: nothing more is sent.
  const auto idle = std::chrono::milliseconds(StatusNotifierItem::kMaxRetryMilliseconds);
  EXPECT_FALSE(runUntil([&] { return watcher.calls > 5; }, idle));
}

// Left and middle clicks reach the item as Activate and SecondaryActivate. A left click opens
// the menu: the item's own when it shows one, else the host's, which the answer asks for; a
// middle click does nothing. ContextMenu and Scroll are accepted and do nothing.
TEST_F(TrayRegistrationTest, LeftClickOpensAMenuAndOtherClicksDoNothing) {
  ASSERT_EQ(host.start(sessionBus->bus->address()), "");
  startItem();
  ASSERT_TRUE(host.waitForRegistrations(1)) << host.lastError();
  EXPECT_EQ(host.boolProperty("ItemIsMenu"), true);
  EXPECT_EQ(host.stringProperty("Menu"), "/MenuBar");

  std::vector<std::pair<int, int>> shown;
  bool canShow = false;
  item->onActivate = [&](int x, int y) {
    shown.emplace_back(x, y);
    return canShow;
  };
  struct Case {
    const char* name;
    const char* method;
    bool itemShowsMenu;
    const char* error;
    std::size_t menusShown;
  };
  for (const auto& c : {
           Case{"left click, the host opens the menu", "Activate", false,
                "org.freedesktop.DBus.Error.UnknownMethod", 1},
           Case{"left click, the item opens the menu", "Activate", true, "", 2},
           Case{"middle click", "SecondaryActivate", true, "", 2},
           Case{"right click", "ContextMenu", true, "", 2},
       }) {
    SCOPED_TRACE(c.name);
    canShow = c.itemShowsMenu;
    EXPECT_EQ(callItem(c.method, g_variant_new("(ii)", 10, 20)), c.error);
    EXPECT_EQ(shown.size(), c.menusShown);
  }
  EXPECT_EQ(shown.front(), std::make_pair(10, 20));
  EXPECT_EQ(callItem("Scroll", g_variant_new("(is)", 120, "vertical")), "");
  EXPECT_EQ(shown.size(), 2U);
}

}  // namespace
}  // namespace hushwick::linux_platform
