// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

namespace hushwick::linux_platform {

// The accessibility role name ("AXButton", "AXWindow", ...) for an AT-SPI role number as
// GetRole answers it, so that roles compare and log as they do on the other platform. Roles
// without a counterpart read "AXUnknown".
std::string_view axRoleName(std::uint32_t atspiRole);

}  // namespace hushwick::linux_platform
