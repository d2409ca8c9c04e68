// SPDX-License-Identifier: MIT
#include "teams/background_page.h"

#include "teams/hidden_teams.h"

namespace hushwick::TeamsUI {

HiddenTree hiddenTree(const RunningApplication& application) {
  if (application.toolkit == kChromiumToolkit) return HiddenTree::behindUntilHitTest;
  if (application.toolkit == kGeckoToolkit) return HiddenTree::behindUntilShown;
  return HiddenTree::keptCurrent;
}

std::optional<bool> teamsWindowInFront(const std::vector<DesktopWindow>& windows,
                                       std::int32_t process, TeamsClient client, HiddenTree tree) {
  std::optional<bool> inFront;
  for (const auto& window : windows) {
    if (window.processIdentifier != process) continue;
    if (client == TeamsClient::browser &&
        window.title.find(kTeamsWindowText) == std::string::npos) {
      continue;
    }
    const bool hiddenByCover = window.covered && tree != HiddenTree::behindUntilShown;
    const bool shown = !window.minimized && !window.onOtherWorkspace && !hiddenByCover;
    inFront = inFront.value_or(false) || shown;
  }
  return inFront;
}

bool mayLagBehind(std::optional<bool> inFrontNow, std::optional<bool> inFrontBefore) {
  if (!inFrontNow) return false;
  return !*inFrontNow || inFrontBefore == false;
}

std::string laggingRow(const LaggingTeams& lagging) {
  return "Teams out of sight may show an old state — start " + lagging.program + " with " +
         std::string(kKeepRenderingFlag);
}

std::string laggingNotificationTitle() { return "Teams may show Hushwick an old state"; }

std::string laggingFix(const LaggingTeams& lagging) {
  return "Quit " + lagging.program + " completely and start it again with " +
         std::string(kKeepRenderingFlag) + " beside " + std::string(kRendererAccessibilityFlag) +
         " (both on the Exec= line of its desktop entry).";
}

std::string laggingNotificationBody(const LaggingTeams& lagging) {
  return "While its window is covered, minimized or on another workspace, " + lagging.program +
         " stops updating what Teams shows to accessibility, so Hushwick neither takes Teams for "
         "in step nor copies its state to the headset then. " +
         laggingFix(lagging);
}

}  // namespace hushwick::TeamsUI
