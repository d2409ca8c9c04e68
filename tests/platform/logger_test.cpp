// SPDX-License-Identifier: MIT
#include "platform/logger.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "fakes/recording_log_sink.h"

namespace hushwick {
namespace {

TEST(Logger, RendersTheUnifiedLogDirectives) {
  fakes::RecordingLogSink sink;
  const Logger log(sink, kBundleIdentifier, "jabra");

  log.info("Jabra input volume %f -> muted=%{bool}d selfInitiated=%{bool}d", 0.6F, false, true);
  log.info("Attached to %{public}s (id %u)", std::string("Jabra Speak2 75"), std::uint32_t{77});
  log.info("Set Jabra input volume to %f (status %d)", 0.0, std::int32_t{-50});
  log.error("Notification failed: %{public}s", "no server");
  log.info("100%% sure");

  ASSERT_EQ(sink.lines.size(), 5U);
  EXPECT_EQ(sink.lines[0].message, "Jabra input volume 0.600000 -> muted=false selfInitiated=true");
  EXPECT_EQ(sink.lines[1].message, "Attached to Jabra Speak2 75 (id 77)");
  EXPECT_EQ(sink.lines[2].message, "Set Jabra input volume to 0.000000 (status -50)");
  EXPECT_EQ(sink.lines[3].message, "Notification failed: no server");
  EXPECT_EQ(sink.lines[3].level, LogLevel::error);
  EXPECT_EQ(sink.lines[4].message, "100% sure");
  EXPECT_EQ(sink.lines[0].subsystem, kBundleIdentifier);
  EXPECT_EQ(sink.lines[0].category, "jabra");
}

TEST(Logger, AnArgumentIsNeverReadAsAFormat) {
  fakes::RecordingLogSink sink;
  const Logger log(sink, kBundleIdentifier, "teams-ui");
  log.info("Pressed Teams mic button '%{public}s' -> %d", "%d %{public}s %n %%", std::int32_t{0});
  EXPECT_EQ(sink.lines.at(0).message, "Pressed Teams mic button '%d %{public}s %n %%' -> 0");
}

TEST(FormatLogMessage, ExtremesAndMismatchesRenderSafely) {
  struct Case {
    const char* name;
    std::string format;
    std::vector<LogArgument> arguments;
    std::string expected;
  } cases[] = {
      {"int32 limits",
       "%d %d",
       {std::numeric_limits<std::int32_t>::min(), std::int32_t{0}},
       "-2147483648 0"},
      {"uint32 max", "%u", {std::numeric_limits<std::uint32_t>::max()}, "4294967295"},
      {"tiny and huge doubles", "%f|%f", {1e-9, 1e20}, "0.000000|100000000000000000000.000000"},
      {"missing argument", "a %{public}s b", {}, "a <?> b"},
      {"argument of another kind", "%d", {true}, "<?>"},
      {"unknown directive copied", "%s %x %", {}, "%s %x %"},
      {"extra arguments ignored", "plain", {std::int32_t{1}}, "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLogMessage(c.format, c.arguments), c.expected) << c.name;
  }
}

// A format whose directives do not fit its arguments does not compile:
//   log.info("%d", true);          // error: a boolean for "%d"
//   log.info("%{public}s");        // error: a directive without an argument
// (checked by the consteval constructor of BasicLogFormat).
static_assert(std::is_constructible_v<LogFormat<bool>, const char (&)[10]>);

}  // namespace
}  // namespace hushwick
