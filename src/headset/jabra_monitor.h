// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/clock.h"
#include "platform/lifetime.h"
#include "platform/logger.h"
#include "platform/main_queue.h"
#include "platform/observable.h"
#include "platform/services.h"

namespace hushwick {

// Keeps itself attached to the Jabra headset's audio input, if one is present, and turns the
// changes of its input volume into mute-button presses and the start of its use into call starts.
// The headset sends no button events: a press that mutes drops the input volume to 0.0, a press
// that unmutes brings it back, and the host may set it back by itself a moment later.
//
// Main thread only. Every listener and deferred action that points back here holds the monitor
// weakly, so the monitor may be destroyed while they are still registered or queued.
class JabraMonitor {
 public:
  // What one press of the headset's mute button meant.
  enum class ButtonEvent { muted, unmuted, toggled };

  // What an input device's name must contain to be the headset's. Case-sensitive: the headset
  // names itself with a capital J. The battery is looked for under the same name.
  static constexpr std::string_view kNameMatch = "Jabra";

  // Uses services.mainQueue, clock, logSink and audio, which must outlive the monitor. Registers
  // for device-list changes and attaches to the headset at once if it is present; calls neither
  // callback.
  explicit JabraMonitor(const Services& services);
  JabraMonitor(const JabraMonitor&) = delete;
  JabraMonitor& operator=(const JabraMonitor&) = delete;
  ~JabraMonitor();

  [[nodiscard]] const ObjectWillChangePublisher& objectWillChange() const {
    return objectWillChange_;
  }
  // The attached input device's name (empty when it could not be read); none while detached.
  [[nodiscard]] const std::optional<std::string>& deviceName() const { return deviceName_.get(); }
  // none: no mute state known; false: live; true: muted.
  [[nodiscard]] const std::optional<bool>& isMuted() const { return isMuted_.get(); }
  // The headset's input is running in some process.
  [[nodiscard]] bool isInCall() const { return isInCall_.get(); }

  // Sets the headset's mute by writing its input volume; the echo of that write is not taken for
  // a press. Does nothing while detached or when `muted` is already the known state.
  void setMuted(bool muted);

  // The headset's state may be about to change by itself: a drop to 0.0 waits to be believed,
  // or the echo of our own write may still come.
  [[nodiscard]] bool isSettling() const;

  // Read-only views for tests.
  [[nodiscard]] std::optional<AudioObjectID> deviceID() const { return deviceID_; }
  [[nodiscard]] float restoreVolume() const { return restoreVolume_; }
  [[nodiscard]] bool hasPendingMute() const { return pendingMute_.has_value(); }

 private:
  // What it takes to remove a listener again: the very listener that was added, with the object,
  // address and queue it was added for.
  struct ListenerRegistration {
    AudioObjectID device = 0;
    AudioPropertyAddress address;
    MainQueue* queue = nullptr;
    AudioPropertyListener listener;
  };

  void attach();
  void detach();
  // Every input whose name matches, in the platform's order: the first one is followed.
  std::vector<AudioObjectID> findJabraInputs();
  // Says which input is followed when there are several, once for each set of them.
  void noteSeveralInputs(const std::vector<AudioObjectID>& inputs);
  std::string nameOf(AudioObjectID device);
  void volumeChanged();
  void runningChanged();
  // Assigns isInCall and, when that changed it, tells onInCallChanged.
  void setInCall(bool inCall);
  void armDeferredMute();
  void deferredMuteRuns();
  void emit(ButtonEvent event) const;
  // The input as last read: its level and whether its mute flag holds it silent anyway.
  struct InputReading {
    float level = 0.0F;
    bool muteFlag = false;
    // What the input gives: the mute flag silences it whatever the level.
    [[nodiscard]] float volume() const { return muteFlag ? 0.0F : level; }
  };
  std::optional<InputReading> readInput(AudioObjectID device);
  std::optional<float> readInputVolume(AudioObjectID device);
  void clearFlagUnderReturningLevel(AudioObjectID device, const std::optional<InputReading>& before,
                                    const InputReading& now);
  bool readRunningSomewhere(AudioObjectID device);
  // Registers `handler` for changes of the property, on the main queue, holding the monitor
  // weakly.
  ListenerRegistration listen(AudioObjectID object, const AudioPropertyAddress& address,
                              void (JabraMonitor::*handler)());
  void removeListener(const ListenerRegistration& registration);

  MainQueue* mainQueue_;
  Clock* clock_;
  AudioHardware* audio_;

  // Declared before the published properties, which announce through it.
  ObjectWillChangePublisher objectWillChange_;
  Published<std::optional<std::string>> deviceName_{objectWillChange_, std::nullopt};
  Published<std::optional<bool>> isMuted_{objectWillChange_, std::nullopt};
  Published<bool> isInCall_{objectWillChange_, false};

 public:
  // Installed by the client after construction; called synchronously on the main thread, after
  // the property the event changes has been assigned. Either may be left empty.
  std::function<void(ButtonEvent)> onButton;
  std::function<void()> onCallStarted;
  // Called after isInCall changed, whatever changed it: the input starting or stopping, or the
  // headset arriving in use or going away.
  std::function<void()> onInCallChanged;

 private:
  Logger log_;
  std::optional<AudioObjectID> deviceID_;
  std::vector<AudioObjectID> seenInputs_;
  std::optional<ListenerRegistration> volumeListener_;
  std::optional<ListenerRegistration> runningListener_;
  // A reading this soon after our own write is its echo, not a press.
  static constexpr double kSelfChangeWindow = 0.5;
  // Far enough back that no reading counts as our own before the first write. Monotonic: a wall
  // clock set back would make every press for as long look like our own echo.
  MonotonicTime lastSelfChange_ = kMonotonicDistantPast;
  // What an unmute writes back before any live reading was seen.
  static constexpr float kInitialRestoreVolume = 0.6F;
  // Only ever assigned readings above 0.0, so an unmute never writes silence.
  float restoreVolume_ = kInitialRestoreVolume;
  std::optional<WorkItem> pendingMute_;
  // The attached input's last reading, to tell which way its level moved.
  std::optional<InputReading> lastInput_;
  // The host may set the volume back by itself a moment after a mute press; wait this long
  // before believing a 0.0.
  static constexpr double kBounceWindow = 0.3;

  // Watched by every listener and deferred mute: once the monitor is gone they do nothing.
  LifetimeToken lifetime_;
};

}  // namespace hushwick
