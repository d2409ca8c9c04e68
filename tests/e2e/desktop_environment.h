// SPDX-License-Identifier: MIT
#pragma once

// The desktop with the browser showing the meeting, registered once per test program that
// includes this header.

#include <gtest/gtest.h>

#include "private_desktop_environment.h"

namespace hushwick::test_support {

// Registered once per test program, before any test runs.
inline DesktopEnvironment* const environment =
    dynamic_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

}  // namespace hushwick::test_support
