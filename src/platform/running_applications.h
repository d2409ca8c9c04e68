#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hushwick {

// One running application as the workspace lists it.
struct RunningApplication {
  std::optional<std::string> bundleIdentifier;  // nullopt when the application has none
  std::int32_t processIdentifier = 0;
};

// The workspace's list of running applications.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // The applications running now, in the platform's order.
  [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() = 0;
};

}  // namespace hushwick
