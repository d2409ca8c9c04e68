// SPDX-License-Identifier: MIT
#include "linux/system/journal_log_sink.h"

// The code location would always name this file; the category field says where a line is from.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace hushwick::linux_platform {

namespace {

// syslog priorities
constexpr std::string_view kPriorityInfo = "6";
constexpr std::string_view kPriorityError = "3";

std::string field(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() + 1 + value.size());
  out += name;
  out += '=';
  out += value;
  return out;
}

}  // namespace

std::vector<std::string> JournalLogSink::fields(LogLevel level, std::string_view subsystem,
                                                std::string_view category,
                                                std::string_view message) {
  return {
      field("MESSAGE", message),
      field("PRIORITY", level == LogLevel::error ? kPriorityError : kPriorityInfo),
      field("SYSLOG_IDENTIFIER", "hushwick"),
      field("HUSHWICK_SUBSYSTEM", subsystem),
      field("HUSHWICK_CATEGORY", category),
  };
}

void JournalLogSink::write(LogLevel level, std::string_view subsystem, std::string_view category,
                           std::string_view message) {
  const auto record = fields(level, subsystem, category, message);
  std::vector<iovec> parts;
  parts.reserve(record.size());
  for (const auto& f : record) {
    parts.push_back({const_cast<char*>(f.data()), f.size()});  // NOLINT: iovec is not const
  }
  if (sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) < 0) {
    fallback_.write(level, subsystem, category, message);
  }
}

}  // namespace hushwick::linux_platform
