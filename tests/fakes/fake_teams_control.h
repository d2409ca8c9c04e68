// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "teams/teams_control.h"

namespace hushwick::fakes {

// Stands in for Teams: answers with the results and states a test lines up, and records every
// request. Once the lined-up answers are used up, the standing ones apply.
//
// By default every request completes inside the call. With `deferred` set, requests wait, in
// the order they came, until the test finishes them (finishNext), as a slow Teams would keep
// them; the answer is taken when the request is finished.
class FakeTeamsControl final : public TeamsControl {
 public:
  void setMuted(std::optional<bool> target,
                std::function<void(TeamsUI::Result)> completion) override {
    setMutedCalls.push_back(target);
    queue([this, target, completion = std::move(completion)] {
      auto answer = nextResult();
      if (followsPresses && answer == TeamsUI::Result::pressed) {
        if (target && state == target) {
          answer = TeamsUI::Result::alreadyInSync;
        } else {
          state = target.value_or(!state.value_or(false));
        }
      }
      completion(answer);
    });
  }

  void currentMuteState(std::function<void(std::optional<bool>)> completion) override {
    ++stateReads;
    queue([this, completion = std::move(completion)] { completion(nextState()); });
  }

  // Completes the oldest waiting request; false when none waits.
  bool finishNext() {
    if (waiting_.empty()) return false;
    auto finish = std::move(waiting_.front());
    waiting_.pop_front();
    finish();
    return true;
  }
  [[nodiscard]] std::size_t waitingCount() const { return waiting_.size(); }

  bool deferred = false;
  // The button's state follows the presses that succeed, as a real meeting's does: a target it
  // already shows is in sync, a toggle flips it.
  bool followsPresses = false;

  [[nodiscard]] std::optional<TeamsUI::HiddenTeams> hiddenTeams() const override { return hidden; }
  [[nodiscard]] std::optional<TeamsUI::LaggingTeams> laggingTeams() const override {
    return lagging;
  }
  [[nodiscard]] bool teamsInBackgroundTab() const override { return backgroundTab; }
  void programsToRestart(std::function<void(std::vector<std::string>)> completion) override {
    queue([this, completion = std::move(completion)] {
      ++restartListings;
      completion(programs);
    });
  }

  TeamsUI::Result result = TeamsUI::Result::pressed;
  std::deque<TeamsUI::Result> nextResults;
  std::optional<bool> state;
  std::deque<std::optional<bool>> nextStates;

  std::vector<std::optional<bool>> setMutedCalls;
  int stateReads = 0;
  // What every call finds wrong with Teams, and the programs off the accessibility bus.
  std::optional<TeamsUI::HiddenTeams> hidden;
  // What every call finds of a reading that may be old.
  std::optional<TeamsUI::LaggingTeams> lagging;
  bool backgroundTab = false;
  std::vector<std::string> programs;
  int restartListings = 0;

 private:
  void queue(std::function<void()> finish) {
    if (deferred) {
      waiting_.push_back(std::move(finish));
    } else {
      finish();
    }
  }

  TeamsUI::Result nextResult() {
    if (nextResults.empty()) return result;
    const auto r = nextResults.front();
    nextResults.pop_front();
    return r;
  }

  std::optional<bool> nextState() {
    if (nextStates.empty()) return state;
    const auto s = nextStates.front();
    nextStates.pop_front();
    return s;
  }

  std::deque<std::function<void()>> waiting_;
};

}  // namespace hushwick::fakes
