// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hushwick {

// What a permission request asks for, as a bit mask.
inline constexpr std::uint32_t kNotificationOptionSound = 1U << 1U;
inline constexpr std::uint32_t kNotificationOptionAlert = 1U << 2U;

enum class NotificationSound { none, platformDefault };

struct NotificationContent {
  std::string title;
  std::string body;
  NotificationSound sound = NotificationSound::none;
};

// A request without a trigger: it is delivered as soon as it is added. A request with the
// identifier of an earlier one replaces it.
struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
};

// The platform's user-notification centre.
//
// Both completions are called once, after the call that set them up has returned, on a thread
// the platform chooses (not necessarily the main thread). They may therefore touch nothing that
// lives on the main thread; what they use (the LogSink, to say what happened) must be safe to
// call from any thread.
class NotificationCenter {
 public:
  // Whether permission was granted, and the platform's description of an error, if any.
  using AuthorizationCompletion =
      std::function<void(bool granted, std::optional<std::string> error)>;
  // The platform's description of why the request could not be added, if it could not.
  using AddCompletion = std::function<void(std::optional<std::string> error)>;

  virtual ~NotificationCenter() = default;

  // Asks the user for permission to show notifications with the kNotificationOption* `options`.
  virtual void requestAuthorization(std::uint32_t options, AuthorizationCompletion completion) = 0;

  // Adds `request`; without a trigger it is shown at once.
  virtual void add(NotificationRequest request, AddCompletion completion) = 0;
};

}  // namespace hushwick
