// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "private_bus.h"

namespace hushwick::test_support {

// A private bus for the whole test process, started before the first test runs: GLib reads a
// bus address once, when it first connects, and keeps that connection for the process. It serves
// as the session or the system bus; the other address points at a socket that does not exist, so
// nothing in the process can reach the user's own buses. Register it with
// ::testing::AddGlobalTestEnvironment; a test checks `startError` before it uses `bus`.
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  enum class Serves { session, system };

  explicit PrivateBusEnvironment(Serves serves) : serves_(serves) {}

  void SetUp() override {
    if (!PrivateBus::available()) {
      startError = "dbus-daemon is not installed";
      return;
    }
    bus = std::make_unique<PrivateBus>();
    startError = bus->start();
    if (!startError.empty()) return;
    const bool session = serves_ == Serves::session;
    setenv(session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(),
           1);
    const std::string nowhere = "unix:path=" + bus->dir() + "/no-such-bus";
    setenv(session ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  }
  void TearDown() override { bus.reset(); }

  std::unique_ptr<PrivateBus> bus;
  std::string startError = "the private bus was not started";

 private:
  Serves serves_;
};

}  // namespace hushwick::test_support
