#pragma once

#include <optional>
#include <string>

namespace hushwick {

// The system's power-source report for accessories: bytes meant as UTF-8 text, one line per
// power source, each ending in a line feed, such as
//   -Jabra Speak2 75 (id=77) 80%; discharging; 3:10 remaining
// (the percentage directly followed by a semicolon, then the state word).
class PowerReportSource {
 public:
  virtual ~PowerReportSource() = default;

  // The current report, or nullopt when there is none (the program that makes it could not be
  // started). Called on background threads, possibly several at once; it may block for as long
  // as the report takes.
  virtual std::optional<std::string> report() = 0;
};

}  // namespace hushwick
