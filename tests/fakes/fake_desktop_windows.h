// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "platform/desktop_windows.h"

namespace hushwick::fakes {

// The desktop's windows as a test sets them in `list`.
class FakeDesktopWindows final : public DesktopWindows {
 public:
  std::vector<DesktopWindow> windows() override { return list; }
  std::vector<DesktopWindow> list;
};

}  // namespace hushwick::fakes
