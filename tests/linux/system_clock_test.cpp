// SPDX-License-Identifier: MIT
#include "linux/system/system_clock.h"
#include "fakes/named_cases.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {
namespace {

using fakes::PrintTo;  // NOLINT(misc-unused-using-decls): found by gtest's printer

struct FormatCase {
  const char* name;
  const char* timeFormat;  // the locale's T_FMT
  const char* amPmFormat;  // its T_FMT_AMPM
  const char* expected;
};

// Time formats as glibc's locales define them.
const FormatCase kFormatCases[] = {
    {"C", "%H:%M:%S", "%I:%M:%S %p", "%H:%M"},
    {"en_GB", "%T", "%l:%M:%S %P %Z", "%H:%M"},
    {"en_US", "%r", "%I:%M:%S %p", "%-I:%M %p"},
    {"fi_FI", "%H.%M.%S", "", "%H.%M"},
    {"bg_BG_SpacePaddedHour", "%k:%M:%S", "", "%-k:%M"},
    {"ja_JP_UnitAfterSeconds", "%H\u6642%M\u5206%S\u79D2", "", "%H\u6642%M\u5206"},
    {"ko_KR_AmPmFirst", "%p %I\uC2DC %M\uBD84 %S\uCD08", "", "%p %-I\uC2DC %M\uBD84"},
    {"hi_IN_ZoneLast", "%I:%M:%S %p %Z", "", "%-I:%M %p"},
    {"ar_EG_ZoneFirst", "%Z %I:%M:%S %p", "", "%-I:%M %p"},
    {"fa_IR_AlternativeDigits", "%OH:%OM:%OS", "", "%OH:%OM"},
    {"Empty", "", "", "%H:%M"},
    {"NoHourAtAll", "%S", "", "%H:%M"},
    {"DanglingPercent", "%H:%M:%S %", "", "%H:%M %"},
};

class ShortTimeFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ShortTimeFormat, DropsTheSecondsAndTheZoneAndKeepsTheLocalesOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(SystemClock::shortTimeFormat(c.timeFormat, c.amPmFormat), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SystemClock, ShortTimeFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& param) { return std::string(param.param.name); });

// 2027-01-15 14:05:59.75 UTC and 09:05:00 UTC.
constexpr double kAfternoon = 1'800'021'959.75;
constexpr double kMorning = 1'800'003'900.0;

class SystemClockInLocale : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    unsetenv("LOCPATH");
    if (locales_) {
      const char* argv[] = {"rm", "-rf", locales_.get(), nullptr};
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,  // NOLINT
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // The machine may have no compiled locale but C, so build `source` privately. Before the
  // first attempt to use it: the C library remembers a locale it once failed to find.
  static bool useBuiltLocale(const char* source) {
    const std::string name = std::string(source) + ".UTF-8";
    GCharPtr localedef(g_find_program_in_path("localedef"));
    if (!localedef) return useLocale(name.c_str());
    if (!locales_) {
      locales_ = GCharPtr(g_dir_make_tmp("hushwick-locales-XXXXXX", nullptr));
      if (!locales_) return false;
      setenv("LOCPATH", locales_.get(), 1);
    }
    const std::string out = std::string(locales_.get()) + "/" + name;
    const char* argv[] = {localedef.get(), "-i", source, "-f", "UTF-8", out.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,  // NOLINT
                 static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return useLocale(name.c_str());
  }

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    std::setlocale(LC_TIME, "C");
    unsetenv("TZ");
    tzset();
  }

  static bool useLocale(const char* name) { return std::setlocale(LC_TIME, name) != nullptr; }

  static Timestamp at(double secondsSince1970) { return Timestamp{Seconds{secondsSince1970}}; }

  static GCharPtr locales_;
  SystemClock clock_;
};

GCharPtr SystemClockInLocale::locales_;

TEST_F(SystemClockInLocale, CAndPosixWriteTwentyFourHoursWithoutSeconds) {
  for (const char* name : {"C", "POSIX"}) {
    ASSERT_TRUE(useLocale(name));
    EXPECT_EQ(clock_.shortTimeOfDay(at(kAfternoon)), "14:05") << name;
    EXPECT_EQ(clock_.shortTimeOfDay(at(kMorning)), "09:05") << name;
  }
}

TEST_F(SystemClockInLocale, FollowsTheLocalTimeZone) {
  ASSERT_TRUE(useLocale("C"));
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(clock_.shortTimeOfDay(at(kAfternoon)), "15:05");
}

TEST_F(SystemClockInLocale, BritishEnglishWritesTwentyFourHours) {
  if (!useBuiltLocale("en_GB")) GTEST_SKIP() << "en_GB.UTF-8 could not be built with localedef";
  EXPECT_EQ(clock_.shortTimeOfDay(at(kAfternoon)), "14:05");
  EXPECT_EQ(clock_.shortTimeOfDay(at(kMorning)), "09:05");
}

TEST_F(SystemClockInLocale, AmericanEnglishWritesTwelveHoursWithAmPm) {
  if (!useBuiltLocale("en_US")) GTEST_SKIP() << "en_US.UTF-8 could not be built with localedef";
  EXPECT_EQ(clock_.shortTimeOfDay(at(kAfternoon)), "2:05 PM");
  EXPECT_EQ(clock_.shortTimeOfDay(at(kMorning)), "9:05 AM");
}

TEST(SystemClock, NowIsTheWallClock) {
  const auto before = std::chrono::system_clock::now();
  const Timestamp now = SystemClock().now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_GE(now, std::chrono::time_point_cast<Seconds>(before));
  EXPECT_LE(now, std::chrono::time_point_cast<Seconds>(after));
}

// The same clock as GLib's timeouts, which time the main queue's deferred items and timers: an
// interval measured in the core and one waited for by the queue agree.
TEST(SystemClock, MonotonicNowIsTheClockOfTheMainLoopsTimeouts) {
  const gint64 before = g_get_monotonic_time();
  const MonotonicTime now = SystemClock().monotonicNow();
  const gint64 after = g_get_monotonic_time();
  const double seconds = now.time_since_epoch().count();
  EXPECT_GE(seconds, static_cast<double>(before) / 1e6 - 1e-6);
  EXPECT_LE(seconds, static_cast<double>(after) / 1e6 + 1e-6);
}

}  // namespace
}  // namespace hushwick::linux_platform
