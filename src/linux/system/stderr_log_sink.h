// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/logger.h"

namespace hushwick::linux_platform {

// Log lines on a file descriptor (standard error unless told otherwise), one per entry:
// `hushwick[<category>] <message>`.
//
// Every entry is exactly one line: control characters, backslashes and bytes that are not
// UTF-8 are written as escapes (\n, \t, \r, \\, \xNN), so a message can never start a line of
// its own or send a terminal an escape sequence. Entries from several threads never mix: each
// line goes out whole under a lock. A reader that went away (a closed pipe) loses the line but
// does not end the program.
class StderrLogSink final : public LogSink {
 public:
  // `fd` is borrowed; it must stay open as long as the sink.
  explicit StderrLogSink(int fd = STDERR_FILENO) : fd_(fd) {}

  void write(LogLevel level, std::string_view subsystem, std::string_view category,
             std::string_view message) override;

  // `text` escaped as a message is: one line, nothing a terminal acts on. For other printers
  // of what services name (the check).
  [[nodiscard]] static std::string escaped(std::string_view text);

  // The line written for one entry, newline included.
  [[nodiscard]] static std::string formatLine(std::string_view category, std::string_view message);

 private:
  void writeAll(const std::string& line);

  int fd_;
  std::mutex mutex_;
};

}  // namespace hushwick::linux_platform
