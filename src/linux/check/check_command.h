// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

namespace hushwick::linux_platform {

// `hushwick --check`: looks at every link of the chain in the user's desktop session (session
// bus, tray host, notification server, sound server and the Jabra input, the accessibility
// switch, Teams, its web content, its microphone button, the battery source) and prints one
// line for each to `out`. Changes nothing and presses nothing; owns no bus name, so a running
// hushwick is not disturbed. Every call has a timeout, and the whole check ends within
// kCheckLimitSeconds even when a service hangs. Returns the exit status: 0 when hushwick could
// work, 1 otherwise.
int runCheck(std::FILE* out);

inline constexpr double kCheckLimitSeconds = 4.5;

}  // namespace hushwick::linux_platform
