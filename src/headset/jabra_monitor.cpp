// SPDX-License-Identifier: MIT
#include "headset/jabra_monitor.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace hushwick {

JabraMonitor::JabraMonitor(const Services& services)
    : mainQueue_(services.mainQueue),
      clock_(services.clock),
      audio_(services.audio),
      log_(*services.logSink, kBundleIdentifier, "jabra") {
  // Never removed: the listener holds the monitor weakly and outlives it harmlessly.
  listen(kAudioObjectSystemObject, kDeviceListAddress, &JabraMonitor::attach);
  attach();
}

// Removes no listener and cancels no deferred mute: they hold the monitor weakly and do nothing
// once it is gone.
JabraMonitor::~JabraMonitor() = default;

JabraMonitor::ListenerRegistration JabraMonitor::listen(AudioObjectID object,
                                                        const AudioPropertyAddress& address,
                                                        void (JabraMonitor::*handler)()) {
  auto run = weakly(this, lifetime_, [handler](JabraMonitor* self) { (self->*handler)(); });
  // The platform delivers on the main queue; the check comes before the liveness test so that a
  // delivery on the wrong thread is caught even after the monitor is gone.
  auto listener = makeAudioListener(
      [queue = mainQueue_, run = std::move(run)](std::span<const AudioPropertyAddress>) {
        static_cast<void>(queue);  // only the assertion reads it, and release builds drop it
        HUSHWICK_ASSERT_MAIN_THREAD(*queue);
        run();
      });
  // Kept whether or not the platform accepts it: the next device-list change is the only retry
  // there is.
  audio_->addPropertyListener(object, address, *mainQueue_, listener);
  return ListenerRegistration{object, address, mainQueue_, std::move(listener)};
}

void JabraMonitor::removeListener(const ListenerRegistration& registration) {
  audio_->removePropertyListener(registration.device, registration.address, *registration.queue,
                                 registration.listener);
}

void JabraMonitor::attach() {
  const std::vector<AudioObjectID> inputs = findJabraInputs();
  const std::optional<AudioObjectID> found =
      inputs.empty() ? std::nullopt : std::optional<AudioObjectID>(inputs.front());
  noteSeveralInputs(inputs);
  if (!found) {
    if (!deviceID_) return;
    detach();
    deviceName_ = std::nullopt;
    isMuted_ = std::nullopt;
    setInCall(false);
    log_.info("Jabra input not present");
    return;
  }
  if (deviceID_ == found) return;

  const AudioObjectID device = *found;
  detach();
  deviceID_ = device;
  std::string name = nameOf(device);
  deviceName_ = name;
  if (const auto volume = readInputVolume(device)) {
    isMuted_ = (*volume == 0.0F);
    if (*volume > 0.0F) restoreVolume_ = *volume;
  }
  volumeListener_ = listen(device, kInputVolumeAddress, &JabraMonitor::volumeChanged);
  // A headset already in use when it shows up is no call start: assigned, never announced as one.
  setInCall(readRunningSomewhere(device));
  runningListener_ = listen(device, kRunningSomewhereAddress, &JabraMonitor::runningChanged);
  log_.info("Attached to %{public}s (id %u)", name, device);
}

void JabraMonitor::detach() {
  if (deviceID_) {
    if (volumeListener_) removeListener(*volumeListener_);
    if (runningListener_) removeListener(*runningListener_);
  }
  // An armed deferred mute survives: the press that armed it happened.
  deviceID_.reset();
  lastInput_.reset();
  volumeListener_.reset();
  runningListener_.reset();
}

std::vector<AudioObjectID> JabraMonitor::findJabraInputs() {
  // Preset so that a failed size query reads as an empty list.
  std::uint32_t size = 0;
  audio_->getPropertyDataSize(kAudioObjectSystemObject, kDeviceListAddress, size);
  const std::size_t count = size / sizeof(AudioObjectID);
  if (count == 0) return {};

  // Entries the platform leaves unfilled stay 0, which names no device. The platform is offered
  // only the whole identifiers the array holds, never the odd bytes of a ragged size.
  std::vector<AudioObjectID> ids(count, 0);
  auto filled = static_cast<std::uint32_t>(count * sizeof(AudioObjectID));
  audio_->getObjectList(kAudioObjectSystemObject, kDeviceListAddress, filled, ids);

  // The headset also lists an output device under the same name; only the one with an input
  // volume is the microphone.
  std::vector<AudioObjectID> inputs;
  for (const AudioObjectID id : ids) {
    if (nameOf(id).find(kNameMatch) != std::string::npos &&
        audio_->hasProperty(id, kInputVolumeAddress)) {
      inputs.push_back(id);
    }
  }
  return inputs;
}

void JabraMonitor::noteSeveralInputs(const std::vector<AudioObjectID>& inputs) {
  if (inputs == seenInputs_) return;
  seenInputs_ = inputs;
  if (inputs.size() < 2) return;
  std::string others;
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    others += (i == 1 ? "" : ", ") + nameOf(inputs[i]) + " (id " + std::to_string(inputs[i]) + ")";
  }
  log_.info("%u Jabra inputs: following %{public}s (id %u), not %{public}s",
            static_cast<std::uint32_t>(inputs.size()), nameOf(inputs.front()), inputs.front(),
            others);
}

std::string JabraMonitor::nameOf(AudioObjectID device) {
  std::optional<std::string> text;
  if (audio_->getText(device, kNameAddress, text) != kNoErr || !text) return {};
  // The platform's bytes are not trusted to be UTF-8; what is published and logged always is.
  return decodeUtf8Lossy(*text);
}

std::optional<JabraMonitor::InputReading> JabraMonitor::readInput(AudioObjectID device) {
  InputReading input;
  if (audio_->getFloat32(device, kInputVolumeAddress, input.level) != kNoErr) return std::nullopt;
  // A device without a mute flag of its own (or whose flag cannot be read) is silenced by
  // its level alone.
  std::uint32_t muteFlag = 0;
  input.muteFlag = audio_->hasProperty(device, kInputMuteAddress) &&
                   audio_->getUInt32(device, kInputMuteAddress, muteFlag) == kNoErr &&
                   muteFlag != 0;
  lastInput_ = input;
  return input;
}

std::optional<float> JabraMonitor::readInputVolume(AudioObjectID device) {
  const auto input = readInput(device);
  if (!input) return std::nullopt;
  return input->volume();
}

void JabraMonitor::clearFlagUnderReturningLevel(AudioObjectID device,
                                                const std::optional<InputReading>& before,
                                                const InputReading& now) {
  // The headset mutes by dropping its level. Brought back while the mute flag (ours, or the
  // desktop's mic-mute key) still holds the input silent, the level is the headset's unmute
  // press, which the flag would swallow: cleared, it lets the press through as the level it
  // shows, when the change is announced. Cleared within the self-change window too: the flag
  // must not hold back a level the headset brought back.
  const bool levelBackUnderFlag =
      before && before->muteFlag && before->level == 0.0F && now.muteFlag && now.level != 0.0F;
  if (levelBackUnderFlag) audio_->setUInt32(device, kInputMuteAddress, 0);
}

bool JabraMonitor::readRunningSomewhere(AudioObjectID device) {
  std::uint32_t running = 0;
  return audio_->getUInt32(device, kRunningSomewhereAddress, running) == kNoErr && running != 0;
}

void JabraMonitor::volumeChanged() {
  if (!deviceID_) return;
  const std::optional<InputReading> before = lastInput_;
  const auto input = readInput(*deviceID_);
  if (!input) return;
  clearFlagUnderReturningLevel(*deviceID_, before, *input);
  const float volume = input->volume();
  if (volume > 0.0F) restoreVolume_ = volume;

  const bool muted = volume == 0.0F;
  const bool selfInitiated =
      secondsBetween(lastSelfChange_, clock_->monotonicNow()) < kSelfChangeWindow;
  log_.info("Jabra input volume %f -> muted=%{bool}d selfInitiated=%{bool}d",
            static_cast<double>(volume), muted, selfInitiated);
  if (selfInitiated) return;

  const std::optional<bool> known = isMuted_.get();
  if (!muted) {
    if (pendingMute_) {
      // The volume came back before the mute was believed: a press happened, but which way it
      // went no longer shows.
      pendingMute_->cancel();
      pendingMute_.reset();
      log_.info("Mute bounced back (volume reset by host) -> toggle press");
      emit(ButtonEvent::toggled);
    } else if (!known || *known) {
      isMuted_ = false;
      emit(ButtonEvent::unmuted);
    }
    return;
  }
  // A second 0.0 while one is pending leaves the deferral timed from the first.
  if ((known && *known) || pendingMute_) return;
  armDeferredMute();
}

void JabraMonitor::armDeferredMute() {
  auto run = weakly(this, lifetime_, [](JabraMonitor* self) { self->deferredMuteRuns(); });
  WorkItem item([queue = mainQueue_, run = std::move(run)] {
    static_cast<void>(queue);  // read by the assertion alone
    HUSHWICK_ASSERT_MAIN_THREAD(*queue);
    run();
  });
  pendingMute_ = item;
  mainQueue_->asyncAfter(kBounceWindow, std::move(item));
}

void JabraMonitor::deferredMuteRuns() {
  // Runs whether or not a headset is still attached: the press was made before it went away.
  pendingMute_.reset();
  isMuted_ = true;
  emit(ButtonEvent::muted);
}

void JabraMonitor::setMuted(bool muted) {
  if (!deviceID_) return;
  if (isMuted_.get() == muted) return;
  // Copied: announcing the new state below runs observers, and nothing they do may change which
  // device is written.
  const AudioObjectID device = *deviceID_;

  float value = restoreVolume_;
  if (muted) {
    if (const auto volume = readInputVolume(device); volume && *volume > 0.0F) {
      restoreVolume_ = *volume;
    }
    value = 0.0F;
  }
  // Marked before the write, so that the platform's notification of it is already recognised
  // as our own, whatever the write returns.
  lastSelfChange_ = clock_->monotonicNow();
  isMuted_ = muted;
  const OSStatus status = audio_->setFloat32(device, kInputVolumeAddress, value);
  // Where the input has a mute switch, that is what the write set or cleared, and the level
  // stayed as the user left it: the line names what changed.
  if (audio_->hasProperty(device, kInputMuteAddress)) {
    log_.info("Set Jabra input mute flag to %{bool}d (status %d)", muted, status);
  } else {
    log_.info("Set Jabra input volume to %f (status %d)", static_cast<double>(value), status);
  }
}

bool JabraMonitor::isSettling() const {
  return pendingMute_.has_value() ||
         secondsBetween(lastSelfChange_, clock_->monotonicNow()) < kSelfChangeWindow;
}

void JabraMonitor::runningChanged() {
  if (!deviceID_) return;
  // A failed read counts as not running.
  const bool running = readRunningSomewhere(*deviceID_);
  if (running == isInCall_.get()) return;
  setInCall(running);
  log_.info("Jabra mic in use -> %{bool}d", running);
  if (running && onCallStarted) {
    // A copy, so that a callback replacing itself does not destroy what is running.
    const auto callback = onCallStarted;
    callback();
  }
}

void JabraMonitor::emit(ButtonEvent event) const {
  if (!onButton) return;
  const auto callback = onButton;
  callback(event);
}

void JabraMonitor::setInCall(bool inCall) {
  const bool changed = inCall != isInCall_.get();
  isInCall_ = inCall;
  if (changed && onInCallChanged) {
    // A copy, so that a callback replacing itself does not destroy what is running.
    const auto callback = onInCallChanged;
    callback();
  }
}

}  // namespace hushwick
