// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "teams/mic_button.h"
#include "teams/teams_ui_context.h"

// The meeting's microphone button where Teams shows several pages or windows: a chat window
// beside the meeting may hold a button named just "Mute" or "Unmute", which the recognition
// accepts too. Each page gives its first button in breadth-first order; among the pages, the one
// that says most surely that it is the meeting's wins.
namespace hushwick::TeamsUI {

// How surely a found button is the meeting's microphone button, surest first.
enum class ButtonStrength {
  // Its DOM identifier is the meeting toolbar's "microphone-button".
  identifier,
  // Its label names the microphone or carries the keyboard hint ("⌘", "Shift").
  keyHint,
  // Its label is the bare word "Mute" or "Unmute".
  bareLabel,
};

// The strength of a button that qualified through `label`, its element's DOM identifier being
// `domIdentifier` (empty when it has none).
ButtonStrength strengthOf(std::string_view label, std::string_view domIdentifier);

// A button found in one search root, and how surely it is the meeting's.
struct PageButton {
  MicButton button;
  ButtonStrength strength = ButtonStrength::bareLabel;
  // Where it was found, in the search's order.
  std::size_t root = 0;
};

// The meeting's button among those found, one per root in root order: the strongest, and of
// equal strength the one of the earliest root. nullopt when none was found.
std::optional<PageButton> chooseMeetingButton(const std::vector<PageButton>& found);

// Searches the roots one after another (each by firstMicButton) and chooses among their buttons
// by chooseMeetingButton. A button of the surest kind ends the search: none could beat it. So
// does the search's deadline, with the best found so far.
std::optional<PageButton> meetingButton(Context& context,
                                        const std::vector<AccessibilityElement>& roots);

}  // namespace hushwick::TeamsUI
