#pragma once

#include <optional>

#include "platform/services.h"
#include "teams/teams_control.h"
#include "teams/teams_ui_context.h"

namespace hushwick {

// Teams reached through the platform's accessibility service. Owns the program's one TeamsUI
// context, and with it the cached microphone button.
class LiveTeamsControl final : public TeamsControl {
 public:
  // Uses services.accessibility, services.runningApplications and services.logSink, which must
  // be set and outlive this object; services.clock, services.pause and services.desktopWindows
  // where set (see TeamsUI::Context).
  explicit LiveTeamsControl(const Services& services);

  TeamsUI::Result setMuted(std::optional<bool> target) override;
  std::optional<bool> currentMuteState() override;
  [[nodiscard]] std::optional<TeamsUI::HiddenTeams> hiddenTeams() const override;
  std::vector<std::string> programsToRestart() override;

 private:
  TeamsUI::Context context_;
};

}  // namespace hushwick
