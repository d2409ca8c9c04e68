// SPDX-License-Identifier: MIT
#pragma once

// A private PulseAudio server for adapter tests, in a temporary folder of its own, with a null
// sink and a null source that both describe themselves as the headset. The test process points
// every PulseAudio client (its own and the pactl/parec it runs) at that server alone: the
// user's own server, session bus and configuration are never touched.

#include <chrono>
#include <string>
#include <vector>

#include "spawned_program.h"

namespace hushwick::test_support {

class PulseServer {
 public:
  // Makes the folder and points this process's environment (inherited by every child) at it.
  PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer();

  static bool available();

  // Starts the server and waits (at most `limit`) until it answers; the reason on failure.
  std::string start(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Ends the server without letting it say goodbye, as a crash would.
  void kill();
  bool running();

  [[nodiscard]] CommandResult pactl(std::vector<std::string> args) const;

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] std::string socketPath() const { return dir_ + "/native"; }
  [[nodiscard]] std::string logPath() const { return dir_ + "/pulseaudio.log"; }
  [[nodiscard]] std::string log() const { return readFile(logPath()); }

 private:
  std::string dir_;
  SpawnedProgram server_;
};

}  // namespace hushwick::test_support
