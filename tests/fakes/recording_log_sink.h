// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/logger.h"

namespace hushwick::fakes {

// Keeps every line written, for tests to read back.
class RecordingLogSink final : public LogSink {
 public:
  struct Line {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
  };

  void write(LogLevel level, std::string_view subsystem, std::string_view category,
             std::string_view message) override {
    lines.push_back({level, std::string(subsystem), std::string(category), std::string(message)});
  }

  // The messages of one category, in order.
  [[nodiscard]] std::vector<std::string> messages(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.category == category) out.push_back(l.message);
    }
    return out;
  }

  void clear() { lines.clear(); }

  std::vector<Line> lines;
};

}  // namespace hushwick::fakes
