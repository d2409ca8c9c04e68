#include "teams/live_teams_control.h"

#include <cassert>
#include <utility>

#include "platform/main_queue.h"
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
      mainQueue_(&required(services.mainQueue)) {}

void LiveTeamsControl::setMuted(std::optional<bool> target,
                                std::function<void(TeamsUI::Result)> completion) {
  worker_->submit([context = context_, queue = mainQueue_, target,
                   completion = std::move(completion)]() mutable {
    const TeamsUI::Result result = TeamsUI::setMuted(*context, target);
    queue->async([completion = std::move(completion), result] { completion(result); });
  });
}

void LiveTeamsControl::currentMuteState(std::function<void(std::optional<bool>)> completion) {
  worker_->submit(
      [context = context_, queue = mainQueue_, completion = std::move(completion)]() mutable {
        const std::optional<bool> state = TeamsUI::currentMuteState(*context);
        queue->async([completion = std::move(completion), state] { completion(state); });
      });
}

}  // namespace hushwick
