// SPDX-License-Identifier: MIT
#include "teams/live_teams_control.h"

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/main_queue.h"
#include "teams/hidden_teams.h"
#include "teams/teams_ui.h"

namespace hushwick {
namespace {

template <class T>
T& required(T* service) {
  assert(service != nullptr &&
         "LiveTeamsControl needs accessibility, applications, logging, a clock and a queue");
  return *service;
}

}  // namespace

LiveTeamsControl::LiveTeamsControl(const Services& services, WorkerThread& worker)
    : context_(std::make_shared<TeamsUI::Context>(
          required(services.accessibility), required(services.runningApplications),
          required(services.logSink), &required(services.clock))),
      worker_(&worker),
      mainQueue_(&required(services.mainQueue)),
      hidden_(std::make_shared<std::optional<TeamsUI::HiddenTeams>>()),
      lagging_(std::make_shared<std::optional<TeamsUI::LaggingTeams>>()),
      backgroundTab_(std::make_shared<bool>(false)) {
  context_->pause = services.pause;
  context_->desktopWindows = services.desktopWindows;
  worker_->submit([context = context_] { TeamsUI::prepare(*context); });
}

void LiveTeamsControl::setMuted(std::optional<bool> target,
                                std::function<void(TeamsUI::Result)> completion) {
  worker_->submit([context = context_, queue = mainQueue_, held = hidden_, heldLag = lagging_,
                   tab = backgroundTab_, target, completion = std::move(completion)]() mutable {
    const TeamsUI::Result result = TeamsUI::setMuted(*context, target);
    queue->async([completion = std::move(completion), result, hidden = context->hidden,
                  lagging = TeamsUI::laggingTeams(*context),
                  background = context->teamsInBackgroundTab, held = std::move(held),
                  heldLag = std::move(heldLag), tab = std::move(tab)] {
      *held = hidden;
      *heldLag = lagging;
      *tab = background;
      completion(result);
    });
  });
}

void LiveTeamsControl::currentMuteState(std::function<void(std::optional<bool>)> completion) {
  worker_->submit([context = context_, queue = mainQueue_, held = hidden_, heldLag = lagging_,
                   tab = backgroundTab_, completion = std::move(completion)]() mutable {
    const std::optional<bool> state = TeamsUI::currentMuteState(*context);
    queue->async([completion = std::move(completion), state, hidden = context->hidden,
                  lagging = TeamsUI::laggingTeams(*context),
                  background = context->teamsInBackgroundTab, held = std::move(held),
                  heldLag = std::move(heldLag), tab = std::move(tab)] {
      *held = hidden;
      *heldLag = lagging;
      *tab = background;
      completion(state);
    });
  });
}

std::optional<TeamsUI::HiddenTeams> LiveTeamsControl::hiddenTeams() const { return *hidden_; }

std::optional<TeamsUI::LaggingTeams> LiveTeamsControl::laggingTeams() const { return *lagging_; }

bool LiveTeamsControl::teamsInBackgroundTab() const { return *backgroundTab_; }

void LiveTeamsControl::programsToRestart(std::function<void(std::vector<std::string>)> completion) {
  // The listing asks the accessibility bus, which only the worker talks to.
  worker_->submit(
      [context = context_, queue = mainQueue_, completion = std::move(completion)]() mutable {
        std::vector<std::string> programs;
        if (context->desktopWindows != nullptr) {
          programs = TeamsUI::programsToRestart(context->desktopWindows->windows(),
                                                context->runningApplications.runningApplications());
        }
        queue->async([completion = std::move(completion), programs = std::move(programs)] {
          completion(programs);
        });
      });
}

}  // namespace hushwick
