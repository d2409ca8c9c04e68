// SPDX-License-Identifier: MIT
#include "notify/notifier.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "platform/logger.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/services.h"

namespace hushwick::Notifier {

namespace {

Logger notifyLog(const Services& services) {
  return {*services.logSink, kBundleIdentifier, "notify"};
}

// A random (version 4) UUID in its 36-character text form, upper-case hex as the platform
// writes it: 8-4-4-4-12 digits, the version nibble 4, the variant bits 10.
std::string makeRandomUuid() {
  std::random_device entropy;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = entropy();
    for (std::size_t j = 0; j < 4; ++j) {
      bytes[i + j] = static_cast<std::uint8_t>(word >> (8U * j));
    }
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);

  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4U]);
    text.push_back(kHex[bytes[i] & 0x0FU]);
  }
  return text;
}

}  // namespace

void requestAuthorization(const Services& services) {
  // The completion runs on a platform thread: it keeps its own logger and touches nothing else.
  services.notifications->requestAuthorization(
      kNotificationOptionAlert | kNotificationOptionSound,
      [log = notifyLog(services)](bool granted, const std::optional<std::string>& error) {
        log.info("Notification permission granted=%{bool}d error=%{public}s", granted,
                 error.value_or("none"));
      });
}

void post(const Services& services, std::string_view title, std::string_view body) {
  post(services, title, body, nullptr);
}

void post(const Services& services, std::string_view title, std::string_view body,
          std::function<void(bool shown)> answered) {
  NotificationRequest request{makeRandomUuid(),
                              NotificationContent{std::string(title), std::string(body),
                                                  NotificationSound::platformDefault}};
  // The completion runs on a platform thread: the answer reaches the program on the main thread.
  services.notifications->add(
      std::move(request),
      [log = notifyLog(services), queue = services.mainQueue,
       answered = std::move(answered)](const std::optional<std::string>& error) {
        if (error) log.error("Notification failed: %{public}s", *error);
        if (!answered) return;
        queue->async([answered, shown = !error.has_value()] { answered(shown); });
      });
}

}  // namespace hushwick::Notifier
