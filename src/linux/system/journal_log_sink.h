// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linux/system/stderr_log_sink.h"
#include "platform/logger.h"

namespace hushwick::linux_platform {

// Log entries as structured records in the systemd journal: MESSAGE, PRIORITY (6 info,
// 3 error), SYSLOG_IDENTIFIER=hushwick, HUSHWICK_SUBSYSTEM and HUSHWICK_CATEGORY. Fields are
// sent with their length, so a message may hold any bytes, newlines included, without
// splitting the record. When sending reports an error (a record too large, a full socket) the
// entry goes to standard error as a plain line instead of being lost; libsystemd itself drops
// records silently when no journal listens at all, which is why the journal is only chosen
// when systemd connected standard error to it. Safe to use from any thread.
class JournalLogSink final : public LogSink {
 public:
  // `fallbackFd` (borrowed) takes the entries the journal refuses.
  explicit JournalLogSink(int fallbackFd = STDERR_FILENO) : fallback_(fallbackFd) {}

  void write(LogLevel level, std::string_view subsystem, std::string_view category,
             std::string_view message) override;

  // The journal fields of one entry, each "NAME=value".
  [[nodiscard]] static std::vector<std::string> fields(LogLevel level, std::string_view subsystem,
                                                       std::string_view category,
                                                       std::string_view message);

 private:
  StderrLogSink fallback_;
};

}  // namespace hushwick::linux_platform
