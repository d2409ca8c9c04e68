// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/application_control.h"
#include "platform/login_item.h"

namespace hushwick::fakes {

// A login-item service whose registrations succeed or fail as the test says; `enabled` is the
// status it reports, changed by a successful register or unregister.
class FakeLoginItem final : public LoginItem {
 public:
  bool isEnabled() override { return enabled; }
  std::optional<std::string> registerLoginItem() override {
    calls.emplace_back("register");
    if (registerError) return registerError;
    enabled = true;
    return std::nullopt;
  }
  std::optional<std::string> unregisterLoginItem() override {
    calls.emplace_back("unregister");
    if (unregisterError) return unregisterError;
    enabled = false;
    return std::nullopt;
  }

  bool enabled = false;
  std::optional<std::string> registerError;
  std::optional<std::string> unregisterError;
  std::vector<std::string> calls;
};

class FakeApplicationControl final : public ApplicationControl {
 public:
  void terminate() override { ++terminateCount; }
  int terminateCount = 0;
};

}  // namespace hushwick::fakes
