#pragma once

#include <optional>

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
};

}  // namespace hushwick
