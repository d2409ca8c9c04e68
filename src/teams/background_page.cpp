#include "teams/background_page.h"

namespace hushwick::TeamsUI {

bool treeLagsWhenHidden(const RunningApplication& application) {
  return application.toolkit == kChromiumToolkit;
}

std::optional<bool> teamsWindowInFront(const std::vector<DesktopWindow>& windows,
                                       std::int32_t process, TeamsClient client) {
  std::optional<bool> inFront;
  for (const auto& window : windows) {
    if (window.processIdentifier != process) continue;
    if (client == TeamsClient::browser && window.title.find(kTeamsWindowText) == std::string::npos) {
      continue;
    }
    const bool shown = !window.minimized && !window.onOtherWorkspace && !window.covered;
    inFront = inFront.value_or(false) || shown;
  }
  return inFront;
}

bool mayLagBehind(std::optional<bool> inFrontNow, std::optional<bool> inFrontBefore) {
  if (!inFrontNow) return false;
  return !*inFrontNow || inFrontBefore == false;
}

}  // namespace hushwick::TeamsUI
