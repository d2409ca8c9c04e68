#include "teams/live_teams_control.h"

#include <cassert>

#include "teams/teams_ui.h"

namespace hushwick {
namespace {

template <class T>
T& required(T* service) {
  assert(service != nullptr && "LiveTeamsControl needs accessibility, applications and logging");
  return *service;
}

}  // namespace

LiveTeamsControl::LiveTeamsControl(const Services& services)
    : context_(required(services.accessibility), required(services.runningApplications),
               required(services.logSink)) {
  context_.clock = services.clock;
  context_.pause = services.pause;
  context_.desktopWindows = services.desktopWindows;
}

TeamsUI::Result LiveTeamsControl::setMuted(std::optional<bool> target) {
  return TeamsUI::setMuted(context_, target);
}

std::optional<bool> LiveTeamsControl::currentMuteState() {
  return TeamsUI::currentMuteState(context_);
}

}  // namespace hushwick

namespace hushwick {

std::optional<TeamsUI::HiddenTeams> LiveTeamsControl::hiddenTeams() const {
  return context_.hidden;
}

std::vector<std::string> LiveTeamsControl::programsToRestart() {
  if (context_.desktopWindows == nullptr) return {};
  return TeamsUI::programsToRestart(context_.desktopWindows->windows(),
                                    context_.runningApplications.runningApplications());
}

}  // namespace hushwick
