// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/services.h"
#include "platform/worker_thread.h"
#include "teams/teams_control.h"
#include "teams/teams_ui_context.h"

namespace hushwick {

// Teams reached through the platform's accessibility service, on a worker thread of its own so
// that a slow or stopped Teams never holds the main thread. Owns the program's one TeamsUI
// context, and with it the cached microphone button; only the worker touches it.
class LiveTeamsControl final : public TeamsControl {
 public:
  // Uses services.accessibility, services.runningApplications, services.logSink,
  // services.clock and services.mainQueue, which must be set and outlive the worker's items;
  // services.pause and services.desktopWindows where set (see TeamsUI::Context). `worker` runs
  // every TeamsUI call. The accessibility service must accept its element calls on the worker.
  // The worker's first item readies the service (TeamsUI::prepare).
  LiveTeamsControl(const Services& services, WorkerThread& worker);

  void setMuted(std::optional<bool> target,
                std::function<void(TeamsUI::Result)> completion) override;
  void currentMuteState(std::function<void(std::optional<bool>)> completion) override;
  [[nodiscard]] std::optional<TeamsUI::HiddenTeams> hiddenTeams() const override;
  [[nodiscard]] std::optional<TeamsUI::LaggingTeams> laggingTeams() const override;
  [[nodiscard]] bool teamsInBackgroundTab() const override;
  void programsToRestart(std::function<void(std::vector<std::string>)> completion) override;

 private:
  // Shared with the items on the worker, which may still run after this object is gone.
  std::shared_ptr<TeamsUI::Context> context_;
  WorkerThread* worker_;
  MainQueue* mainQueue_;
  // The main thread's copy of what the worker last found wrong with Teams; shared with the
  // hand-overs, which may arrive after this object is gone.
  std::shared_ptr<std::optional<TeamsUI::HiddenTeams>> hidden_;
  // The same for a reading that may be old.
  std::shared_ptr<std::optional<TeamsUI::LaggingTeams>> lagging_;
  // The same for a Teams found only in a background tab.
  std::shared_ptr<bool> backgroundTab_;
};

}  // namespace hushwick
