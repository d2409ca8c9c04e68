#pragma once

#include <chrono>
#include <string>

namespace hushwick {

// Wall-clock time in seconds since 1970-01-01 UTC, with sub-second precision.
using Seconds = std::chrono::duration<double>;
using Timestamp = std::chrono::time_point<std::chrono::system_clock, Seconds>;

// Earlier than any real time: 0001-01-01 00:00:00 UTC, the platform's "distant past".
inline constexpr Timestamp kDistantPast{Seconds{-62135596800.0}};

// Seconds from `earlier` to `later` (negative when `later` is earlier).
inline double secondsBetween(Timestamp earlier, Timestamp later) {
  return (later - earlier).count();
}

inline Timestamp addSeconds(Timestamp t, double seconds) { return t + Seconds{seconds}; }

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Timestamp now() const = 0;
  // The time of day in the user's short time style, no date and no seconds ("14:05", "2:05 PM").
  [[nodiscard]] virtual std::string shortTimeOfDay(Timestamp t) const = 0;
};

}  // namespace hushwick
