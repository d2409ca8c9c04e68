// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

namespace hushwick {

struct Services;

// The program's only way of showing a user notification, over services.notifications. Both
// operations return at once; the platform's answers arrive later, on a thread it chooses, and
// are only logged (category "notify" of services.logSink).
namespace Notifier {

// Asks for permission to show notifications as alerts with sound. The answer is logged and
// changes nothing else.
void requestAuthorization(const Services& services);

// Shows a notification with `title`, `body` and the default sound at once, under an identifier
// of its own, so it never replaces an earlier one. Whether permission was granted is not looked
// at; a failure is logged.
void post(const Services& services, std::string_view title, std::string_view body);

// As above, and `answered` is then handed to the main thread (services.mainQueue) with whether
// the platform took the notification.
void post(const Services& services, std::string_view title, std::string_view body,
          std::function<void(bool shown)> answered);

}  // namespace Notifier
}  // namespace hushwick
