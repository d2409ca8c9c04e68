// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "platform/power_report.h"

namespace hushwick {

class ProcessLauncher;

// The power-source report as the system's power-management tool prints it for accessories:
// the standard output of "/usr/bin/pmset -g accps". Where the tool is missing it cannot be
// started, and there is no report.
class PmsetPowerReport final : public PowerReportSource {
 public:
  static constexpr const char* kExecutable = "/usr/bin/pmset";

  explicit PmsetPowerReport(ProcessLauncher& launcher) : launcher_(&launcher) {}

  std::optional<PowerReport> report() override;

 private:
  ProcessLauncher* launcher_;
};

}  // namespace hushwick
