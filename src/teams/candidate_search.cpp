// SPDX-License-Identifier: MIT
#include "teams/candidate_search.h"

#include <algorithm>
#include <vector>

#include "teams/teams_ui.h"

namespace hushwick::TeamsUI {

namespace {

// The candidates below `root`, the root itself already tested.
CandidateSearch searchBelow(Context& context, const AccessibilityElement& root) {
  std::vector<FoundElement> candidates;
  // The rule itself decides which candidates may be chosen: where the platform reads labels
  // before depths, the look-alikes that can never qualify cost it no depth.
  const ListedFilter mayBeChosen = [&context](const AccessibilityElement& element) {
    if (pastDeadline(context)) return ListedVerdict::stop;
    return asListedMicButton(context, element) ? ListedVerdict::keep : ListedVerdict::drop;
  };
  if (context.accessibility.copyElementsWithRoles(root, kButtonRoles, kNodeBudget, mayBeChosen,
                                                  candidates) != kAXErrorSuccess) {
    return {};
  }
  // A full list may lack elements that the walk reaches before some of those listed.
  if (candidates.size() >= kNodeBudget) return {};

  // Document order is depth-first; at each depth it is the order in which the walk's queue
  // holds that level, so ordering by depth alone, stably, gives the walk's visiting order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FoundElement& a, const FoundElement& b) { return a.depth < b.depth; });
  for (const auto& candidate : candidates) {
    // Out of time: the search has given its answer, nothing; the walk would be later still.
    if (pastDeadline(context)) return {true, std::nullopt};
    if (auto button = asListedMicButton(context, candidate.element)) {
      return {true, std::move(button)};
    }
  }
  return {true, std::nullopt};
}

// The walk's choice; `skipRoot` when the root was tested already (it is visited first).
std::optional<MicButton> walkFor(Context& context, const AccessibilityElement& root,
                                 bool skipRoot) {
  std::optional<MicButton> found;
  walk(context, root, [&](const AccessibilityElement& element, std::int64_t depth) {
    if (skipRoot && depth == 0) return false;
    found = asMicButton(context, element);
    return found.has_value();
  });
  return found;
}

}  // namespace

CandidateSearch searchCandidates(Context& context, const AccessibilityElement& root) {
  // The walk visits the root before anything else, and a search lists only what lies below it.
  if (auto button = asMicButton(context, root)) return {true, std::move(button)};
  return searchBelow(context, root);
}

std::optional<MicButton> walkForMicButton(Context& context, const AccessibilityElement& root) {
  return walkFor(context, root, false);
}

std::optional<MicButton> firstMicButton(Context& context, const AccessibilityElement& root) {
  if (auto button = asMicButton(context, root)) return button;
  auto search = searchBelow(context, root);
  if (search.answered) return std::move(search.button);
  if (pastDeadline(context)) return std::nullopt;
  return walkFor(context, root, true);
}

}  // namespace hushwick::TeamsUI
