// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/luchador_art.h"
#include "headset/battery_monitor.h"
#include "headset/jabra_monitor.h"
#include "platform/clock.h"
#include "platform/lifetime.h"
#include "platform/logger.h"
#include "platform/main_queue.h"
#include "platform/observable.h"
#include "platform/services.h"
#include "teams/teams_control.h"

namespace hushwick {

// The centre of the program: turns headset button presses into Teams actions, copies Teams'
// own mute back to the headset during a call, warns about a low headset battery when a call
// starts, and keeps the one-line status for the menu. Main thread only.
class MuteCoordinator {
 public:
  static constexpr double kPollInterval = 1.0;
  static constexpr double kSearchBackoff = 5.0;
  // How long after a press Teams' button may still show the state from before it: the page
  // updates what it shows a moment after the click.
  static constexpr double kPressSettle = 1.0;
  static constexpr std::int64_t kLowBatteryThreshold = 30;
  // The battery report names the headset as its audio device does.
  static constexpr std::string_view kBatteryNameMatch = JabraMonitor::kNameMatch;

  MuteCoordinator(const Services& services, TeamsControl& teams);
  MuteCoordinator(const MuteCoordinator&) = delete;
  MuteCoordinator& operator=(const MuteCoordinator&) = delete;
  ~MuteCoordinator() = default;

  [[nodiscard]] const ObjectWillChangePublisher& objectWillChange() const {
    return objectWillChange_;
  }
  [[nodiscard]] const JabraMonitor& jabra() const { return *jabra_; }
  [[nodiscard]] const BatteryMonitor& battery() const { return *battery_; }
  [[nodiscard]] std::int64_t lowBatteryThreshold() const { return lowBatteryThreshold_; }
  [[nodiscard]] const std::string& lastEvent() const { return lastEvent_.get(); }
  [[nodiscard]] const std::optional<bool>& teamsMuted() const { return teamsMuted_.get(); }
  // The running Teams, when the last look at it found that it hides its controls.
  [[nodiscard]] const std::optional<TeamsUI::HiddenTeams>& teamsHidden() const {
    return teamsHidden_.get();
  }
  // The running Teams, when its last reading may have shown an old state.
  [[nodiscard]] const std::optional<TeamsUI::LaggingTeams>& teamsLagging() const {
    return teamsLagging_.get();
  }

  // How long after accessibility was switched on the running applications are looked at:
  // toolkits that follow the switch join the accessibility bus within that time.
  static constexpr double kGrantSettleDelay = 1.0;

  // Accessibility was just switched on from the menu. A moment later, tells the user which
  // running applications must be restarted before they show their controls, and looks at Teams
  // again (without pressing anything).
  void accessibilityGranted();

  // A command of the menu could not do what it was asked: the status line says why.
  void commandFailed(const std::string& message);

  // Teams' state when known, else the headset's, else live.
  [[nodiscard]] bool isMuted() const;

  // The tray icon for the current state, drawn afresh on every read: slashed when muted, faded
  // without a headset, red or green during a call and a template image outside one.
  [[nodiscard]] Image menuBarIcon() const;
  // What that icon is drawn from: a shell compares these, not pictures, to see it change.
  [[nodiscard]] LuchadorArt::IconKey menuBarIconKey() const;
  // The same state in words, for screen readers and whoever cannot see the icon: "Hushwick:
  // microphone muted, on a call", "Hushwick: microphone live, Jabra not connected", …
  [[nodiscard]] std::string menuBarIconDescription() const;

 private:
  void jabraButtonPressed(JabraMonitor::ButtonEvent event);
  void startPress(JabraMonitor::ButtonEvent event);
  void pressFinished(JabraMonitor::ButtonEvent event, TeamsUI::Result result);
  // The poll timer runs only while it has something to do: in a call, and for one tick after a
  // press outside a call.
  void startPolling();
  void inCallChanged();
  void pollTeams();
  void pollFinished(std::optional<bool> state);
  // Whether the last press was carried out less than kPressSettle ago.
  [[nodiscard]] bool pressedLately() const;
  // Starts the press that waited for the Teams operation just finished, if any.
  void startWaitingPress();
  void note(const std::string& message);
  void callStarted();
  // After every look at Teams: follows what it found wrong, and tells the user once per Teams
  // process that hides its controls how to fix it.
  void teamsLooked();
  // The same for a reading that may be old: followed, and told once per Teams process.
  void followLagging();
  void programsListed(const std::vector<std::string>& programs);

  Services services_;
  TeamsControl* teams_;
  ObjectWillChangePublisher objectWillChange_;

  std::unique_ptr<JabraMonitor> jabra_;
  std::unique_ptr<BatteryMonitor> battery_;
  std::int64_t lowBatteryThreshold_;
  Published<std::string> lastEvent_;
  Published<std::optional<bool>> teamsMuted_;
  Published<std::optional<TeamsUI::HiddenTeams>> teamsHidden_;
  // The Teams processes the user was told about.
  std::vector<std::int32_t> toldHidden_;
  Published<std::optional<TeamsUI::LaggingTeams>> teamsLagging_;
  std::vector<std::int32_t> toldLagging_;
  Logger log_;
  std::vector<Cancellable> cancellables_;
  std::unique_ptr<RepeatingTimer> pollTimer_;
  // Monotonic: a wall clock set back must not stretch the pause after a failed read.
  MonotonicTime nextSearch_;
  // When the accessibility switch was last heard going on while the program ran; monotonic.
  std::optional<MonotonicTime> trustedAt_;
  // When the last press was carried out, if one was; monotonic.
  std::optional<MonotonicTime> lastPress_;
  // A Teams operation (a press or a poll) is under way; Teams is asked one thing at a time.
  bool teamsBusy_ = false;
  // The press that came while Teams was busy, to be made when it is free: only the latest, the
  // earlier ones it replaced named in its note.
  std::optional<JabraMonitor::ButtonEvent> waitingPress_;
  std::vector<std::string> skippedWords_;
  std::vector<std::string> replacedWords_;

  // Declared last so that it goes first: callbacks still queued see the coordinator as gone
  // before any other member is torn down.
  LifetimeToken lifetime_;
};

// The headset's model as the low-battery warning names it: its device name without the maker's
// "Jabra " in front, or "Speak2 75" when the name is unknown or empty.
std::string headsetModel(const std::optional<std::string>& deviceName);

}  // namespace hushwick
