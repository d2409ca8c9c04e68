// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <vector>

#include "platform/running_applications.h"

namespace hushwick::fakes {

// The workspace's list, as a test sets it; counts how often it was asked for.
class FakeRunningApplications final : public RunningApplications {
 public:
  std::vector<RunningApplication> runningApplications() override {
    ++listCount;
    return applications;
  }

  std::vector<RunningApplication> applications;
  std::size_t listCount = 0;
};

}  // namespace hushwick::fakes
