#include "app/mute_coordinator.h"

#include <algorithm>
#include <cassert>

#include "notify/notifier.h"

namespace hushwick {

namespace {

constexpr std::string_view kWaitingMessage = "Waiting for Jabra button…";

struct ButtonAction {
  std::string_view word;
  std::optional<bool> target;
};

ButtonAction actionFor(JabraMonitor::ButtonEvent event) {
  switch (event) {
    case JabraMonitor::ButtonEvent::muted:
      return {"Mute", true};
    case JabraMonitor::ButtonEvent::unmuted:
      return {"Unmute", false};
    case JabraMonitor::ButtonEvent::toggled:
      return {"Toggle", std::nullopt};
  }
  return {"Toggle", std::nullopt};
}

std::string_view suffixFor(TeamsUI::Result result) {
  switch (result) {
    case TeamsUI::Result::pressed:
      return " → Teams";
    case TeamsUI::Result::alreadyInSync:
      return " — Teams already in sync";
    case TeamsUI::Result::notTrusted:
      return " — grant Accessibility to Hushwick";
    case TeamsUI::Result::teamsNotRunning:
      return " — Teams not running";
    case TeamsUI::Result::noMicButton:
      return " — no Teams meeting found";
  }
  return "";
}

}  // namespace

MuteCoordinator::MuteCoordinator(const Services& services, TeamsControl& teams)
    : services_(services),
      teams_(&teams),
      jabra_(std::make_unique<JabraMonitor>(services)),
      battery_(std::make_unique<BatteryMonitor>(services, std::string(kBatteryNameMatch))),
      lowBatteryThreshold_(kLowBatteryThreshold),
      lastEvent_(objectWillChange_, std::string(kWaitingMessage)),
      teamsMuted_(objectWillChange_, std::nullopt),
      teamsHidden_(objectWillChange_, std::nullopt),
      log_(*services.logSink, kBundleIdentifier, "coordinator"),
      nextSearch_(kDistantPast) {
  assert(services.mainQueue && services.clock && services.logSink);

  jabra_->onButton = weakly(
      this, lifetime_,
      [](MuteCoordinator* self, JabraMonitor::ButtonEvent e) { self->jabraButtonPressed(e); });
  jabra_->onCallStarted =
      weakly(this, lifetime_, [](MuteCoordinator* self) { self->callStarted(); });

  Notifier::requestAuthorization(services_);

  pollTimer_ = services_.mainQueue->scheduleRepeating(
      kPollInterval, weakly(this, lifetime_, [](MuteCoordinator* self) { self->pollTeams(); }));

  // Observers of the coordinator re-read the monitors' values, so each of their announcements
  // is announced again here.
  cancellables_.push_back(merge(jabra_->objectWillChange(), battery_->objectWillChange())
                              .sink(weakly(this, lifetime_, [](MuteCoordinator* self) {
                                self->objectWillChange_.send();
                              })));
}

bool MuteCoordinator::isMuted() const {
  if (teamsMuted_.get()) return *teamsMuted_.get();
  if (jabra_->isMuted()) return *jabra_->isMuted();
  return false;
}

Image MuteCoordinator::menuBarIcon() const {
  const bool muted = isMuted();
  std::optional<Color> tint;
  if (jabra_->isInCall()) tint = muted ? Color::systemRed() : Color::systemGreen();
  // A headset whose name could not be read still counts as connected.
  return LuchadorArt::menuBarImage(muted, jabra_->deviceName().has_value(), tint);
}

void MuteCoordinator::jabraButtonPressed(JabraMonitor::ButtonEvent event) {
  const auto action = actionFor(event);
  const auto result = teams_->setMuted(action.target);
  teamsLooked();
  if (result == TeamsUI::Result::pressed) {
    switch (event) {
      case JabraMonitor::ButtonEvent::muted:
        teamsMuted_ = true;
        break;
      case JabraMonitor::ButtonEvent::unmuted:
        teamsMuted_ = false;
        break;
      case JabraMonitor::ButtonEvent::toggled:
        // A toggle of an unknown state leaves it unknown.
        if (teamsMuted_.get()) teamsMuted_ = !*teamsMuted_.get();
        break;
    }
  }
  note(std::string(action.word) + std::string(suffixFor(result)));
}

void MuteCoordinator::pollTeams() {
  if (!jabra_->isInCall()) {
    teamsMuted_ = std::nullopt;
    return;
  }
  if (services_.clock->now() < nextSearch_) return;

  const auto state = teams_->currentMuteState();
  teamsLooked();
  if (!state) {
    teamsMuted_ = std::nullopt;
    // Taken after the read: a slow walk must not eat into the pause.
    nextSearch_ = addSeconds(services_.clock->now(), kSearchBackoff);
    return;
  }
  if (teamsMuted_.get() == state) return;
  teamsMuted_ = state;
  if (jabra_->isMuted() == state) return;
  jabra_->setMuted(*state);
  note(*state ? "Teams muted → Jabra" : "Teams unmuted → Jabra");
}

void MuteCoordinator::teamsLooked() {
  auto hidden = teams_->hiddenTeams();
  // Announced only when it changes: the menu needs no rebuild for the same finding.
  if (hidden != teamsHidden_.get()) teamsHidden_ = hidden;
  if (!hidden) return;
  const auto process = hidden->processIdentifier;
  if (std::find(toldHidden_.begin(), toldHidden_.end(), process) != toldHidden_.end()) return;
  toldHidden_.push_back(process);
  log_.info("%{public}s", TeamsUI::hiddenRow(*hidden));
  Notifier::post(services_, TeamsUI::hiddenNotificationTitle(),
                 TeamsUI::hiddenNotificationBody(*hidden));
}

void MuteCoordinator::accessibilityGranted() {
  services_.mainQueue->asyncAfter(
      kGrantSettleDelay, WorkItem(weakly(this, lifetime_, [](MuteCoordinator* self) {
        const auto programs = self->teams_->programsToRestart();
        std::string body;
        if (programs.empty()) {
          body = "Running applications show their controls to Hushwick.";
        } else {
          body = "Restart these applications before they show their controls: ";
          for (std::size_t i = 0; i < programs.size(); ++i) {
            body += (i == 0 ? "" : ", ") + programs[i];
          }
          body += ".";
        }
        Notifier::post(self->services_, "Accessibility is on", body);
        // Read only: what Teams shows now decides the menu's row and its own notification.
        self->teams_->currentMuteState();
        self->teamsLooked();
      })));
}

void MuteCoordinator::note(const std::string& message) {
  log_.info("%{public}s", message);
  lastEvent_ = services_.clock->shortTimeOfDay(services_.clock->now()) + "  " + message;
}

void MuteCoordinator::callStarted() {
  battery_->refresh(weakly(this, lifetime_, [](MuteCoordinator* self) {
    const auto level = self->battery_->level();
    if (!level || *level >= self->lowBatteryThreshold_) return;
    if (self->battery_->isCharging()) return;
    const std::string percent = std::to_string(*level) + "%";
    Notifier::post(self->services_, "Jabra battery low: " + percent,
                   "Your Speak2 75 is under " + std::to_string(self->lowBatteryThreshold_) +
                       "%. Plug it in before the call runs long.");
    self->note("Call started — battery " + percent + ", notified");
  }));
}

}  // namespace hushwick
