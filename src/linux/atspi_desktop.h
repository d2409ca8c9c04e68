#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linux/atspi_connections.h"

namespace hushwick::linux_platform {

// The applications that the AT-SPI registry lists on its desktop, and what each shows of
// itself. Every question of one stage goes to all applications before any answer is waited
// for, so that listing costs a fixed number of round trips however many applications run.
class AtspiDesktop {
 public:
  struct Application {
    std::string busName;
    std::string path;
    std::int32_t processIdentifier = 0;
  };

  explicit AtspiDesktop(AtspiConnections& connections) : connections_(connections) {}
  AtspiDesktop(const AtspiDesktop&) = delete;
  AtspiDesktop& operator=(const AtspiDesktop&) = delete;

  // The registry's applications in its order, with their process identifiers; those known to
  // be gone and those whose process cannot be told are left out.
  std::vector<Application> applications();

  // Whether a Teams window shows in each application, asked of all of them at once; an
  // application that did not answer its state check is not Teams.
  std::vector<bool> showTeams(const std::vector<Application>& applications);

 private:
  AtspiConnections& connections_;
};

}  // namespace hushwick::linux_platform
