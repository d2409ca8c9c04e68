#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "teams/teams_control.h"

namespace hushwick::fakes {

// Stands in for Teams: answers with the results and states a test lines up, and records every
// request. Once the lined-up answers are used up, the standing ones apply.
class FakeTeamsControl final : public TeamsControl {
 public:
  TeamsUI::Result setMuted(std::optional<bool> target) override {
    setMutedCalls.push_back(target);
    if (!nextResults.empty()) {
      const auto r = nextResults.front();
      nextResults.pop_front();
      return r;
    }
    return result;
  }

  std::optional<bool> currentMuteState() override {
    ++stateReads;
    if (!nextStates.empty()) {
      const auto s = nextStates.front();
      nextStates.pop_front();
      return s;
    }
    return state;
  }

  [[nodiscard]] std::optional<TeamsUI::HiddenTeams> hiddenTeams() const override { return hidden; }
  std::vector<std::string> programsToRestart() override {
    ++restartListings;
    return programs;
  }

  TeamsUI::Result result = TeamsUI::Result::pressed;
  std::deque<TeamsUI::Result> nextResults;
  std::optional<bool> state;
  std::deque<std::optional<bool>> nextStates;

  std::vector<std::optional<bool>> setMutedCalls;
  int stateReads = 0;
  // What every call finds wrong with Teams, and the programs off the accessibility bus.
  std::optional<TeamsUI::HiddenTeams> hidden;
  std::vector<std::string> programs;
  int restartListings = 0;
};

}  // namespace hushwick::fakes
