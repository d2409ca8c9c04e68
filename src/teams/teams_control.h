// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "teams/background_page.h"
#include "teams/hidden_teams.h"

namespace hushwick {

namespace TeamsUI {

// The outcome of an attempt to set Teams' microphone mute.
enum class Result { pressed, alreadyInSync, notTrusted, teamsNotRunning, noMicButton };

}  // namespace TeamsUI

// What the coordinator needs of Teams: the two operations of TeamsUI, behind a seam so that the
// coordinator can be driven without an accessibility tree. Both are asynchronous, since Teams may
// take long to answer or not answer at all: each returns at once and calls its completion later
// on the main thread (never inside the call), with a copy of the outcome. Operations are carried
// out one after another, in the order they were asked for, and complete in that order. Main
// thread only. `programsToRestart` is the exception: its completion may run inside the call.
class TeamsControl {
 public:
  virtual ~TeamsControl() = default;
  // true: Teams must end muted; false: live; nullopt: toggle whatever the state.
  virtual void setMuted(std::optional<bool> target,
                        std::function<void(TeamsUI::Result)> completion) = 0;
  // Teams' microphone mute (true muted), nullopt when it cannot be read.
  virtual void currentMuteState(std::function<void(std::optional<bool>)> completion) = 0;
  // What the last of those two operations to finish found wrong with the running Teams: it hides
  // its controls from accessibility. nullopt when nothing was. Read on the main thread; it is
  // brought up to date before each completion runs.
  [[nodiscard]] virtual std::optional<TeamsUI::HiddenTeams> hiddenTeams() const {
    return std::nullopt;
  }
  // The Teams whose last reading, by either of those operations, may show an old state; nullopt
  // when it was current. Read on the main thread, brought up to date like hiddenTeams.
  [[nodiscard]] virtual std::optional<TeamsUI::LaggingTeams> laggingTeams() const {
    return std::nullopt;
  }
  // Whether the last of those two operations to finish found no Teams in front but a Teams tab
  // behind another page of a browser that shows only the page in front. Read on the main
  // thread, brought up to date as hiddenTeams is.
  [[nodiscard]] virtual bool teamsInBackgroundTab() const { return false; }
  // The programs with windows on the desktop that are not on the accessibility bus: they must
  // be restarted before they show their controls. Completed on the main thread; the default,
  // which knows of no desktop, completes at once, inside the call.
  virtual void programsToRestart(std::function<void(std::vector<std::string>)> completion) {
    const auto done = std::move(completion);
    done({});
  }
};

}  // namespace hushwick
