// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hushwick {

// How a power source stands, as the platform's power service states it.
enum class PowerSourceState {
  unknown,
  charging,
  discharging,
  charged,     // full, and on external power
  acAttached,  // on external power, not charging
};

// One power source as a power service describes it in data: its name exactly as the service
// gives it (any characters, line feeds included) and its figures, never recovered from text.
struct PowerSource {
  std::string name;
  std::int64_t percent = 0;
  PowerSourceState state = PowerSourceState::unknown;
  friend bool operator==(const PowerSource&, const PowerSource&) = default;
};

// The system's power-source report for accessories, in one of two forms:
// - the text the power-management tool prints: bytes meant as UTF-8, one line per power source,
//   each ending in a line feed, such as
//     -Jabra Speak2 75 (id=77) 80%; discharging; 3:10 remaining
//   (the name, the source's id, then the percentage directly followed by a semicolon and the
//   state word);
// - the power sources a power service lists, in its order.
// Which source is the headset is the reader's decision in both forms.
using PowerReportText = std::string;
using PowerSourceList = std::vector<PowerSource>;
using PowerReport = std::variant<PowerReportText, PowerSourceList>;

class PowerReportSource {
 public:
  virtual ~PowerReportSource() = default;

  // The current report, or nullopt when there is none (the program or service that makes it
  // could not be reached). Called on background threads, possibly several at once; it may
  // block for as long as the report takes.
  virtual std::optional<PowerReport> report() = 0;
};

}  // namespace hushwick
