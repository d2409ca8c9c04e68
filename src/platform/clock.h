// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

namespace hushwick {

using Seconds = std::chrono::duration<double>;

// Wall-clock time in seconds since 1970-01-01 UTC, with sub-second precision: the time a person
// reads. It may jump either way (a time server, a manual change, a resume), so it never measures
// an interval.
using Timestamp = std::chrono::time_point<std::chrono::system_clock, Seconds>;

// Monotonic time in seconds since an unspecified moment: it only moves forward, at the steady
// rate of real time, whatever is done to the wall clock. Every interval is measured on it.
using MonotonicTime = std::chrono::time_point<std::chrono::steady_clock, Seconds>;

// Earlier than any real time: 0001-01-01 00:00:00 UTC, the platform's "distant past".
inline constexpr Timestamp kDistantPast{Seconds{-62135596800.0}};
// Earlier than any monotonic reading the program will take, by as far.
inline constexpr MonotonicTime kMonotonicDistantPast{Seconds{-62135596800.0}};

// Seconds from `earlier` to `later` (negative when `later` is earlier).
inline double secondsBetween(Timestamp earlier, Timestamp later) {
  return (later - earlier).count();
}
inline double secondsBetween(MonotonicTime earlier, MonotonicTime later) {
  return (later - earlier).count();
}

inline Timestamp addSeconds(Timestamp t, double seconds) { return t + Seconds{seconds}; }
inline MonotonicTime addSeconds(MonotonicTime t, double seconds) { return t + Seconds{seconds}; }

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock: only for times of day that are shown.
  [[nodiscard]] virtual Timestamp now() const = 0;
  // The monotonic clock: for windows, back-offs and every other interval.
  [[nodiscard]] virtual MonotonicTime monotonicNow() const = 0;
  // The time of day in the user's short time style, no date and no seconds ("14:05", "2:05 PM").
  [[nodiscard]] virtual std::string shortTimeOfDay(Timestamp t) const = 0;
};

}  // namespace hushwick
