// SPDX-License-Identifier: MIT
#include "app/mute_coordinator.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "notify/notifier.h"
#include "platform/accessibility.h"

namespace hushwick {

namespace {

constexpr std::string_view kWaitingMessage = "Waiting for Jabra button…";
constexpr std::string_view kHiddenSuffix = " — Teams hides its controls";
constexpr std::string_view kNoServer = " — no notification server";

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
      teamsLagging_(objectWillChange_, std::nullopt),
      log_(*services.logSink, kBundleIdentifier, "coordinator"),
      nextSearch_(kMonotonicDistantPast) {
  assert(services.mainQueue && services.clock && services.logSink);

  jabra_->onButton = weakly(
      this, lifetime_,
      [](MuteCoordinator* self, JabraMonitor::ButtonEvent e) { self->jabraButtonPressed(e); });
  jabra_->onCallStarted =
      weakly(this, lifetime_, [](MuteCoordinator* self) { self->callStarted(); });

  jabra_->onInCallChanged =
      weakly(this, lifetime_, [](MuteCoordinator* self) { self->inCallChanged(); });

  Notifier::requestAuthorization(services_);

  // The headset may have been in use before the coordinator listened.
  if (jabra_->isInCall()) startPolling();

  // The menu shows whether the process is trusted; the platform tells when that changes.
  if (services_.accessibility != nullptr) {
    services_.accessibility->setTrustListener(weakly(this, lifetime_, [](MuteCoordinator* self) {
      if (self->services_.accessibility->isProcessTrusted()) {
        self->trustedAt_ = self->services_.clock->monotonicNow();
      }
      self->objectWillChange_.send();
    }));
  }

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

LuchadorArt::IconKey MuteCoordinator::menuBarIconKey() const {
  const bool muted = isMuted();
  std::optional<Color> tint;
  if (jabra_->isInCall()) tint = muted ? Color::systemRed() : Color::systemGreen();
  // A headset whose name could not be read still counts as connected.
  return {muted, jabra_->deviceName().has_value(), tint};
}

Image MuteCoordinator::menuBarIcon() const { return LuchadorArt::menuBarImage(menuBarIconKey()); }

std::string MuteCoordinator::menuBarIconDescription() const {
  // Says what the icon shows, part for part: the slash, the tint, the fading.
  const LuchadorArt::IconKey key = menuBarIconKey();
  std::string text = key.muted ? "Hushwick: microphone muted" : "Hushwick: microphone live";
  if (key.tint) text += ", on a call";
  if (!key.connected) text += ", Jabra not connected";
  return text;
}

void MuteCoordinator::jabraButtonPressed(JabraMonitor::ButtonEvent event) {
  if (!teamsBusy_) {
    startPress(event);
    return;
  }
  // Teams is still busy with the last operation: this press waits for it, and replaces any that
  // waited before it, since the user's latest press says what they want now.
  if (waitingPress_) {
    const std::string_view replaced = actionFor(*waitingPress_).word;
    log_.info("%{public}s skipped: %{public}s came while Teams was busy", std::string(replaced),
              std::string(actionFor(event).word));
    skippedWords_.emplace_back(replaced);
  }
  waitingPress_ = event;
}

void MuteCoordinator::startPress(JabraMonitor::ButtonEvent event) {
  teamsBusy_ = true;
  replacedWords_ = std::exchange(skippedWords_, {});
  teams_->setMuted(actionFor(event).target,
                   weakly(this, lifetime_, [event](MuteCoordinator* self, TeamsUI::Result result) {
                     self->pressFinished(event, result);
                   }));
}

void MuteCoordinator::pressFinished(JabraMonitor::ButtonEvent event, TeamsUI::Result result) {
  HUSHWICK_ASSERT_MAIN_THREAD(*services_.mainQueue);
  teamsBusy_ = false;
  const auto action = actionFor(event);
  teamsLooked();
  if (result == TeamsUI::Result::pressed) {
    lastPress_ = services_.clock->monotonicNow();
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
    // Outside a call what the press set lasts until the poll's next tick, as in a call.
    if (teamsMuted_.get() && !jabra_->isInCall()) startPolling();
  }
  std::string message = std::string(action.word) + std::string(suffixFor(result));
  // A press that reached no button because Teams hides its controls says so, as the row under
  // the status line does, rather than that Teams is not running or shows no meeting.
  if ((result == TeamsUI::Result::teamsNotRunning || result == TeamsUI::Result::noMicButton) &&
      teamsHidden_.get()) {
    message = std::string(action.word) + std::string(kHiddenSuffix);
  }
  // Likewise a Teams that runs, in a tab the browser does not show to accessibility.
  if (result == TeamsUI::Result::teamsNotRunning && teams_->teamsInBackgroundTab()) {
    message = std::string(action.word) + " — " + std::string(TeamsUI::kBackgroundTabMessage);
  }
  if (!replacedWords_.empty()) {
    message += " (skipped:";
    for (std::size_t i = 0; i < replacedWords_.size(); ++i) {
      message += (i == 0 ? " " : ", ") + replacedWords_[i];
    }
    message += ")";
    replacedWords_.clear();
  }
  // Noted before the next press starts, so that outcomes show in the order of the presses.
  note(message);
  startWaitingPress();
}

void MuteCoordinator::startWaitingPress() {
  if (teamsBusy_ || !waitingPress_) return;
  const auto event = *waitingPress_;
  waitingPress_.reset();
  startPress(event);
}

void MuteCoordinator::startPolling() {
  if (pollTimer_) return;
  pollTimer_ = services_.mainQueue->scheduleRepeating(
      kPollInterval, weakly(this, lifetime_, [](MuteCoordinator* self) { self->pollTeams(); }));
}

void MuteCoordinator::inCallChanged() {
  if (jabra_->isInCall()) {
    startPolling();
    return;
  }
  // What the next tick would have done; outside a call there is nothing to poll, and a timer
  // left running would wake the program every second for nothing.
  pollTimer_.reset();
  teamsMuted_ = std::nullopt;
}

void MuteCoordinator::pollTeams() {
  if (!jabra_->isInCall()) {
    // Only a press outside a call starts the timer there: its tick forgets what the press set.
    teamsMuted_ = std::nullopt;
    pollTimer_.reset();
    return;
  }
  if (services_.clock->monotonicNow() < nextSearch_) return;
  // A slow Teams is still answering the last operation: this tick is skipped rather than queued
  // behind it, so that polls never pile up.
  if (teamsBusy_) return;

  teamsBusy_ = true;
  teams_->currentMuteState(
      weakly(this, lifetime_,
             [](MuteCoordinator* self, std::optional<bool> state) { self->pollFinished(state); }));
}

void MuteCoordinator::pollFinished(std::optional<bool> state) {
  HUSHWICK_ASSERT_MAIN_THREAD(*services_.mainQueue);
  teamsBusy_ = false;
  teamsLooked();
  if (!state) {
    teamsMuted_ = std::nullopt;
    // Taken after the read: a slow walk must not eat into the pause.
    nextSearch_ = addSeconds(services_.clock->monotonicNow(), kSearchBackoff);
  } else if (waitingPress_ || (teamsMuted_.get() != state && pressedLately())) {
    // Read before the press that waits: the user's press has changed what is wanted, and the
    // press's own outcome tells the state next. Or read just after a press, while the button
    // may still show the state from before it. Either way, copying this reading to the headset
    // would undo the press there (a headset muted again just after its unmute); a reading that
    // still disagrees a poll after the press is believed.
  } else {
    const bool changed = teamsMuted_.get() != state;
    if (changed) teamsMuted_ = state;
    // A reading that repeats Teams' state still puts a headset that disagrees right: a toggle
    // flips Teams and leaves the headset as it was, and Teams' state may never change again to
    // be copied. Not while a press is still being read or carried out, nor while our own
    // write's echo may come: the headset's state is about to change then.
    const bool settled = !pressedLately() && !jabra_->isSettling();
    if (jabra_->isMuted() != state && (changed || settled)) {
      jabra_->setMuted(*state);
      note(*state ? "Teams muted → Jabra" : "Teams unmuted → Jabra");
    }
  }
  startWaitingPress();
}

bool MuteCoordinator::pressedLately() const {
  return lastPress_ && secondsBetween(*lastPress_, services_.clock->monotonicNow()) < kPressSettle;
}

void MuteCoordinator::teamsLooked() {
  followLagging();
  auto hidden = teams_->hiddenTeams();
  // Firefox joins the accessibility bus by itself within moments of the switch going on: until
  // then it is on its way, not hiding.
  if (hidden && hidden->family == TeamsUI::ProgramFamily::gecko && trustedAt_ &&
      secondsBetween(*trustedAt_, services_.clock->monotonicNow()) < TeamsUI::kGeckoJoinTime) {
    hidden.reset();
  }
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

void MuteCoordinator::followLagging() {
  auto lagging = teams_->laggingTeams();
  if (lagging != teamsLagging_.get()) teamsLagging_ = lagging;
  if (!lagging) return;
  const auto process = lagging->processIdentifier;
  if (std::find(toldLagging_.begin(), toldLagging_.end(), process) != toldLagging_.end()) return;
  toldLagging_.push_back(process);
  log_.info("%{public}s", TeamsUI::laggingRow(*lagging));
  Notifier::post(services_, TeamsUI::laggingNotificationTitle(),
                 TeamsUI::laggingNotificationBody(*lagging));
}

void MuteCoordinator::accessibilityGranted() {
  services_.mainQueue->asyncAfter(
      kGrantSettleDelay, WorkItem(weakly(this, lifetime_, [](MuteCoordinator* self) {
        self->teams_->programsToRestart(
            weakly(self, self->lifetime_,
                   [](MuteCoordinator* me, const std::vector<std::string>& programs) {
                     me->programsListed(programs);
                   }));
      })));
}

void MuteCoordinator::programsListed(const std::vector<std::string>& programs) {
  HUSHWICK_ASSERT_MAIN_THREAD(*services_.mainQueue);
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
  Notifier::post(services_, "Accessibility is on", body);
  // Read only: what Teams shows now decides the menu's row and its own notification. Behind an
  // operation under way, that operation's own finding does the same.
  if (teamsBusy_) return;
  teamsBusy_ = true;
  teams_->currentMuteState(weakly(this, lifetime_, [](MuteCoordinator* self, std::optional<bool>) {
    self->teamsBusy_ = false;
    self->teamsLooked();
    self->startWaitingPress();
  }));
}

void MuteCoordinator::commandFailed(const std::string& message) { note(message); }

void MuteCoordinator::note(const std::string& message) {
  log_.info("%{public}s", message);
  lastEvent_ = services_.clock->shortTimeOfDay(services_.clock->now()) + "  " + message;
}

std::string headsetModel(const std::optional<std::string>& deviceName) {
  // The warning names the headset the user has, not the one the program was first written for.
  static constexpr std::string_view kMaker = "Jabra ";
  static constexpr std::string_view kUnknownModel = "Speak2 75";
  if (!deviceName) return std::string(kUnknownModel);
  std::string_view name = *deviceName;
  if (name.starts_with(kMaker)) name.remove_prefix(kMaker.size());
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name.empty() ? kUnknownModel : name);
}

void MuteCoordinator::callStarted() {
  battery_->refresh(weakly(this, lifetime_, [](MuteCoordinator* self) {
    const auto level = self->battery_->level();
    if (!level || *level >= self->lowBatteryThreshold_) return;
    if (self->battery_->isCharging()) return;
    const std::string percent = std::to_string(*level) + "%";
    Notifier::post(self->services_, "Jabra battery low: " + percent,
                   "Your " + headsetModel(self->jabra_->deviceName()) + " is under " +
                       std::to_string(self->lowBatteryThreshold_) +
                       "%. Plug it in before the call runs long.",
                   weakly(self, self->lifetime_, [percent](MuteCoordinator* me, bool shown) {
                     // The warning the user was told of did not show: say so where they look.
                     if (!shown)
                       me->note("Call started — battery " + percent + std::string(kNoServer));
                   }));
    self->note("Call started — battery " + percent + ", notified");
  }));
}

}  // namespace hushwick
