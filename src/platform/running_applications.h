// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hushwick {

// One running application as the workspace lists it: what the platform shows of it, converted
// and nothing decided. Platforms without bundle identifiers give the names instead.
struct RunningApplication {
  std::optional<std::string> bundleIdentifier;  // nullopt when the application has none
  std::int32_t processIdentifier = 0;
  // The application's own name (an AT-SPI application's Name), nullopt when it gives none.
  std::optional<std::string> name = std::nullopt;
  // The user-interface toolkit it is built with ("Chromium", "GTK", ...), when the platform
  // tells.
  std::optional<std::string> toolkit = std::nullopt;
  // The titles of its top-level windows, in the platform's order. A browser's window is titled
  // after the tab in front.
  std::vector<std::string> windowTitles = {};
};

// The workspace's list of running applications.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // The applications running now, in the platform's order.
  [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() = 0;
};

}  // namespace hushwick
