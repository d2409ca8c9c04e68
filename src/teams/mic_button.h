// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "platform/accessibility.h"

namespace hushwick::TeamsUI {

// A found Teams microphone button.
struct MicButton {
  AccessibilityElement element;
  // The label that identified the button, exactly as read (case and spaces kept): the state it
  // shows is told from it.
  std::string label;
};

}  // namespace hushwick::TeamsUI
