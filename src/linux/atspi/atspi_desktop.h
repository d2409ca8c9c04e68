// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/atspi/atspi_connections.h"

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

  // What each application shows of itself, asked of all of them at once: its name, its
  // toolkit, the titles of its frames (top-level windows). nullopt for an application that did
  // not answer its state check or reported itself defunct: the registry may still list one
  // that died.
  struct Description {
    std::optional<std::string> name;
    std::optional<std::string> toolkit;
    std::vector<std::string> windowTitles;
  };
  std::vector<std::optional<Description>> describe(const std::vector<Application>& applications);

 private:
  AtspiConnections& connections_;
};

}  // namespace hushwick::linux_platform
