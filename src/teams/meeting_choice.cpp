// SPDX-License-Identifier: MIT
#include "teams/meeting_choice.h"

#include <utility>

#include "platform/text.h"
#include "teams/candidate_search.h"
#include "teams/teams_ui.h"

namespace hushwick::TeamsUI {
namespace {

constexpr std::string_view kDOMIdentifier = "AXDOMIdentifier";
constexpr std::string_view kMicrophoneButtonIdentifier = "microphone-button";

}  // namespace

ButtonStrength strengthOf(std::string_view label, std::string_view domIdentifier) {
  if (domIdentifier == kMicrophoneButtonIdentifier) return ButtonStrength::identifier;
  const std::string lower = lowercased(label);
  if (lower == "mute" || lower == "unmute") return ButtonStrength::bareLabel;
  return ButtonStrength::keyHint;
}

std::optional<PageButton> chooseMeetingButton(const std::vector<PageButton>& found) {
  const PageButton* best = nullptr;
  for (const auto& candidate : found) {
    if (best == nullptr || candidate.strength < best->strength ||
        (candidate.strength == best->strength && candidate.root < best->root)) {
      best = &candidate;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<PageButton> meetingButton(Context& context,
                                        const std::vector<AccessibilityElement>& roots) {
  std::vector<PageButton> found;
  for (std::size_t index = 0; index < roots.size(); ++index) {
    auto button = firstMicButton(context, roots[index]);
    if (button) {
      // Read again for the choice: the recognition keeps only the label that qualified.
      const std::string identifier = string(context, button->element, kDOMIdentifier).value_or("");
      const ButtonStrength strength = strengthOf(button->label, identifier);
      found.push_back({std::move(*button), strength, index});
      if (strength == ButtonStrength::identifier) break;
    }
    if (pastDeadline(context)) break;
  }
  return chooseMeetingButton(found);
}

}  // namespace hushwick::TeamsUI
