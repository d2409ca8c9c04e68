// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process_launcher.h"

namespace hushwick::linux_platform {

// Starts programs with posix_spawn: no shell, the environment inherited, standard output on a
// pipe, standard input and standard error shared with this process.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  std::optional<std::string> run(const std::string& executable,
                                 const std::vector<std::string>& arguments) override;
};

}  // namespace hushwick::linux_platform
