#pragma once

#include <optional>
#include <string>
#include <vector>

#include "teams/hidden_teams.h"

namespace hushwick {

namespace TeamsUI {

// The outcome of an attempt to set Teams' microphone mute.
enum class Result { pressed, alreadyInSync, notTrusted, teamsNotRunning, noMicButton };

}  // namespace TeamsUI

// What the coordinator needs of Teams: the two operations of TeamsUI, behind a seam so that the
// coordinator can be driven without an accessibility tree.
class TeamsControl {
 public:
  virtual ~TeamsControl() = default;
  // true: Teams must end muted; false: live; nullopt: toggle whatever the state.
  virtual TeamsUI::Result setMuted(std::optional<bool> target) = 0;
  // Teams' microphone mute (true muted), nullopt when it cannot be read.
  virtual std::optional<bool> currentMuteState() = 0;
  // What the last of those two calls found wrong with the running Teams: it hides its controls
  // from accessibility. nullopt when nothing was.
  [[nodiscard]] virtual std::optional<TeamsUI::HiddenTeams> hiddenTeams() const {
    return std::nullopt;
  }
  // The programs with windows on the desktop that are not on the accessibility bus: they must
  // be restarted before they show their controls.
  virtual std::vector<std::string> programsToRestart() { return {}; }
};

}  // namespace hushwick
