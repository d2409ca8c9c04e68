// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hushwick {

// Runs another program and collects what it writes to its standard output.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Starts the program at `executable` directly, without a shell, with `arguments` (the program
  // name is not among them), its standard output connected to a pipe and its standard input and
  // standard error inherited. Reads the pipe to end of file and only then waits for the program
  // to exit, so a program that writes more than a pipe holds cannot block on a reader that is
  // waiting for it. The exit status is not looked at.
  //
  // Returns every byte the program wrote, unchanged, or nullopt when it could not be started
  // (missing, not executable). Blocks for as long as the program runs, without a time limit, so
  // it is called on background threads only; several threads may call it at once.
  virtual std::optional<std::string> run(const std::string& executable,
                                         const std::vector<std::string>& arguments) = 0;
};

}  // namespace hushwick
