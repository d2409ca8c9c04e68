#include "headset/pmset_power_report.h"

#include "platform/process_launcher.h"

namespace hushwick {

std::optional<std::string> PmsetPowerReport::report() {
  return launcher_->run(kExecutable, {"-g", "accps"});
}

}  // namespace hushwick
