// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace hushwick::linux_platform {

// The wall clock, the monotonic clock (CLOCK_MONOTONIC, which std::chrono::steady_clock reads
// and GLib's timeouts use too), and times of day written the way the process's LC_TIME locale
// writes them.
//
// The short style is derived from the locale's own time format (nl_langinfo(T_FMT)) with the
// seconds taken out: "14:05" in C, POSIX and en_GB; "2:05 PM" in a 12-hour locale such as
// en_US, whose hour is written unpadded as a short time. The entry point must have called
// setlocale(LC_ALL, "") for the user's locale to apply; until then it is the C locale's.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] Timestamp now() const override;
  [[nodiscard]] MonotonicTime monotonicNow() const override;
  // In the local time zone (TZ), as UTF-8.
  [[nodiscard]] std::string shortTimeOfDay(Timestamp t) const override;

  // The strftime format of the short style, from a locale's time format and its 12-hour time
  // format (T_FMT_AMPM, used where the first one says "%r"). Exposed for tests.
  [[nodiscard]] static std::string shortTimeFormat(std::string_view timeFormat,
                                                   std::string_view amPmTimeFormat);
};

}  // namespace hushwick::linux_platform
