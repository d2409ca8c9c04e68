// SPDX-License-Identifier: MIT
// GioCalls against a real bus: a server of the test's own that answers at once or holds a call
// until the test lets it answer.
#include "linux/system/gio_calls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linux/glib_test_support.h"
#include "linux/private_bus.h"

namespace hushwick::linux_platform {
namespace {

using testing::runUntil;

constexpr const char* kName = "io.hushwick.Test.Calls";
constexpr const char* kPath = "/io/hushwick/Test";
constexpr const char* kInterface = "io.hushwick.Test";
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="io.hushwick.Test">
    <method name="Echo"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="Hold"/>
  </interface>
</node>)xml";

class GioCallsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_EQ(bus_.start(), "");
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &GioCallsServiceTest::onMethodCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_.connection(), kPath, node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    ASSERT_NE(registration_, 0U);
    owner_ = g_bus_own_name_on_connection(bus_.connection(), kName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(bus_.waitForName(kName, true));
    GErrorSlot error;
    client_ = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    ASSERT_TRUE(client_) << error.message();
  }

  void TearDown() override {
    if (held_ != nullptr) {
      g_dbus_method_invocation_return_value(std::exchange(held_, nullptr), nullptr);
    }
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_.connection(), registration_);
    if (client_) g_dbus_connection_close_sync(client_.get(), nullptr, nullptr);
  }

  static void onMethodCall(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                           const gchar* /*path*/, const gchar* /*interface*/, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* test = static_cast<GioCallsServiceTest*>(self);
    if (std::string(method) == "Hold") {
      // Answered when the test says so, which keeps the call in flight until then.
      test->held_ = invocation;
      return;
    }
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text));
  }

  // Calls Echo("after") through `calls` and waits for its answer: every completion queued on
  // the context before it has been delivered by then.
  bool echoAnswered(const GioCalls& calls) {
    bool answered = false;
    calls.call(
        client_.get(), kName, kPath, kInterface, "Echo", g_variant_new("(s)", "after"),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        [&answered](const GVariantPtr& /*reply*/, const GError* /*error*/) { answered = true; });
    return runUntil([&] { return answered; });
  }

  test_support::PrivateBus bus_;
  guint registration_ = 0;
  guint owner_ = 0;
  GObjectRef<GDBusConnection> client_;
  GDBusMethodInvocation* held_ = nullptr;
};

TEST_F(GioCallsServiceTest, ALivingOwnerHearsTheReplyOrTheError) {
  const GioCalls calls;
  std::string echoed;
  std::string failure;
  int completions = 0;
  calls.call(client_.get(), kName, kPath, kInterface, "Echo", g_variant_new("(s)", "ping"),
             G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
             [&](const GVariantPtr& reply, const GError* error) {
               ++completions;
               ASSERT_TRUE(reply);
               EXPECT_EQ(error, nullptr);
               const gchar* text = nullptr;
               g_variant_get(reply.get(), "(&s)", &text);
               echoed = text;
             });
  calls.call(client_.get(), kName, kPath, kInterface, "NoSuchMethod", nullptr, nullptr,
             G_DBUS_CALL_FLAGS_NONE, 5000, [&](const GVariantPtr& reply, const GError* error) {
               ++completions;
               EXPECT_FALSE(reply);
               ASSERT_NE(error, nullptr);
               failure = error->message;
             });
  ASSERT_TRUE(runUntil([&] { return completions == 2; }));
  EXPECT_EQ(echoed, "ping");
  EXPECT_NE(failure.find("NoSuchMethod"), std::string::npos) << failure;
}

// The owner goes while the server still holds its call: the completion never runs, whether the
// answer comes later or never, and what it captured is freed (run under AddressSanitizer).
TEST_F(GioCallsServiceTest, AnOwnerGoneWhileItsCallIsInFlightNeverRunsItsCompletion) {
  auto owner = std::make_unique<GioCalls>();
  bool ran = false;
  auto captured = std::make_shared<int>(0);
  const std::weak_ptr<int> capturedAlive = captured;
  owner->call(client_.get(), kName, kPath, kInterface, "Hold", nullptr, nullptr,
              G_DBUS_CALL_FLAGS_NONE, 5000,
              [&ran, captured = std::move(captured)](const GVariantPtr& /*reply*/,
                                                     const GError* /*error*/) { ran = true; });
  ASSERT_TRUE(runUntil([&] { return held_ != nullptr; })) << "the call reached the server";
  owner.reset();
  // The answer the gone owner asked for arrives as well.
  g_dbus_method_invocation_return_value(std::exchange(held_, nullptr), nullptr);

  const GioCalls later;
  ASSERT_TRUE(echoAnswered(later));
  EXPECT_TRUE(runUntil([&] { return capturedAlive.expired(); }));
  EXPECT_FALSE(ran);
}

// A completion that GIO has already queued when the owner goes (the answer arrived, the main
// loop has not run yet) is dropped as well.
TEST_F(GioCallsServiceTest, AnAnswerQueuedBeforeTheOwnerWentIsDropped) {
  auto owner = std::make_unique<GioCalls>();
  bool ran = false;
  owner->call(client_.get(), kName, kPath, kInterface, "Hold", nullptr, nullptr,
              G_DBUS_CALL_FLAGS_NONE, 5000,
              [&ran](const GVariantPtr& /*reply*/, const GError* /*error*/) { ran = true; });
  ASSERT_TRUE(runUntil([&] { return held_ != nullptr; }));
  g_dbus_method_invocation_return_value(std::exchange(held_, nullptr), nullptr);
  // The bus handles each connection's messages in order: once it has answered the server after
  // the answer, that answer is on its way to the client, and once it has answered the client
  // too, the client has read it and queued the held call's completion on this context, unrun.
  for (GDBusConnection* connection : {bus_.connection(), client_.get()}) {
    ASSERT_TRUE(GVariantPtr(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)));
  }
  owner.reset();

  const GioCalls later;
  ASSERT_TRUE(echoAnswered(later));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace hushwick::linux_platform
