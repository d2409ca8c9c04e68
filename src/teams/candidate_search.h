// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/accessibility.h"
#include "teams/mic_button.h"
#include "teams/teams_ui_context.h"

// Finding the microphone button under a search root without reading every element: the
// application is asked once for the elements whose role a microphone button may have, with
// their depths, and their labels are read in the order a breadth-first walk would reach them,
// until the first that qualifies. Where depths cost the platform more than labels, it judges
// every candidate by the same rule first and learns the depths of those that qualify only. The
// choice is the walk's; only the messages differ. Where the application cannot answer, the
// walk itself runs.
namespace hushwick::TeamsUI {

// The roles a microphone button may have, compared as read.
inline constexpr std::array<std::string_view, 2> kButtonRoles = {"AXButton", "AXCheckBox"};

// What a search by role gave: whether the application answered it, and the button found.
struct CandidateSearch {
  bool answered = false;
  std::optional<MicButton> button;
};

// The first element under `root` (the root included) that asMicButton accepts, in breadth-first
// order: the root, then the candidates by depth and, at one depth, in document order. Labels
// are read only up to that element. Not answered when the application offers no search by
// role, the search fails (its messaging timeout passed) or its list may have been cut short:
// nothing is chosen then.
CandidateSearch searchCandidates(Context& context, const AccessibilityElement& root);

// The first element under `root` that asMicButton accepts, by a walk (see walk()).
std::optional<MicButton> walkForMicButton(Context& context, const AccessibilityElement& root);

// The search by role, or the walk where the application could not answer it.
std::optional<MicButton> firstMicButton(Context& context, const AccessibilityElement& root);

}  // namespace hushwick::TeamsUI
