// SPDX-License-Identifier: MIT
#include "headset/pmset_power_report.h"

#include <utility>
#include <variant>

#include "platform/process_launcher.h"

namespace hushwick {

std::optional<PowerReport> PmsetPowerReport::report() {
  auto output = launcher_->run(kExecutable, {"-g", "accps"});
  if (!output) return std::nullopt;
  return PowerReport(std::in_place_type<PowerReportText>, std::move(*output));
}

}  // namespace hushwick
