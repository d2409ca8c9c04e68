// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notification_center.h"

namespace hushwick::fakes {

// Records permission requests and added notifications; the test delivers the platform's
// answers later, from whatever thread it likes, each exactly once.
class FakeNotificationCenter final : public NotificationCenter {
 public:
  struct AuthorizationRequest {
    std::uint32_t options;
    AuthorizationCompletion completion;
  };
  struct Added {
    NotificationRequest request;
    AddCompletion completion;
  };

  void requestAuthorization(std::uint32_t options, AuthorizationCompletion completion) override {
    authorizationRequests.push_back({options, std::move(completion)});
  }
  void add(NotificationRequest request, AddCompletion completion) override {
    added.push_back({std::move(request), std::move(completion)});
  }

  void answerAuthorization(std::size_t index, bool granted,
                           std::optional<std::string> error = std::nullopt) {
    ASSERT_LT(index, authorizationRequests.size());
    auto completion = std::exchange(authorizationRequests[index].completion, nullptr);
    ASSERT_TRUE(completion) << "permission request " << index << " answered twice";
    completion(granted, std::move(error));
  }
  void finishAdd(std::size_t index, std::optional<std::string> error = std::nullopt) {
    ASSERT_LT(index, added.size());
    auto completion = std::exchange(added[index].completion, nullptr);
    ASSERT_TRUE(completion) << "notification " << index << " answered twice";
    completion(std::move(error));
  }

  std::vector<AuthorizationRequest> authorizationRequests;
  std::vector<Added> added;
};

}  // namespace hushwick::fakes
