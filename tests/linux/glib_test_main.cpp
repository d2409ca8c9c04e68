// SPDX-License-Identifier: MIT
// The main of every test program that runs GLib's main loop: a warning or a critical that GLib,
// GIO or any library logging through GLib writes while a test runs fails that test. Such a
// message is how those libraries report a misuse (a bad argument, a reference dropped twice, a
// signal handler left connected to a dead object) and then carry on, so without this the test
// would pass with the fault in it. Written to standard error as usual, and counted as a failure
// of the running test (or of the whole program outside one).

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view field(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, key) != 0 || fields[i].value == nullptr) continue;
    const auto* value = static_cast<const char*>(fields[i].value);
    return fields[i].length < 0
               ? std::string_view(value)
               : std::string_view(value, static_cast<std::size_t>(fields[i].length));
  }
  return {};
}

GLogWriterOutput failTheTest(GLogLevelFlags level, const GLogField* fields, gsize count,
                             gpointer data) {
  const GLogWriterOutput written = g_log_writer_default(level, fields, count, data);
  const bool critical = (level & G_LOG_LEVEL_CRITICAL) != 0;
  if (critical || (level & G_LOG_LEVEL_WARNING) != 0) {
    const std::string_view domain = field(fields, count, "GLIB_DOMAIN");
    // libatspi in the test process (the page readers) says so when the accessibility bus of a
    // private desktop that has just been torn down is gone, and then does without it; the
    // tests that need the bus check it themselves.
    if (!critical && domain == "dbind" &&
        field(fields, count, "MESSAGE").starts_with("AT-SPI: Unable to open bus connection")) {
      return written;
    }
    ADD_FAILURE() << (critical ? "GLib critical" : "GLib warning") << " from "
                  << (domain.empty() ? "the test program" : domain) << ": "
                  << field(fields, count, "MESSAGE");
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_log_set_writer_func(failTheTest, nullptr, nullptr);
  return RUN_ALL_TESTS();
}
