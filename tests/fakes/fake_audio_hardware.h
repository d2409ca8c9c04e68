// SPDX-License-Identifier: MIT
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"

namespace hushwick::fakes {

// An in-memory audio hardware. Tests set devices up, change the device list and values, and
// fire the listeners the real platform would fire (delivered through the queue the listener was
// registered with, as the platform does).
class FakeAudioHardware final : public AudioHardware {
 public:
  struct Device {
    std::optional<std::string> name;  // nullopt: the read gives a null reference
    OSStatus nameStatus = kNoErr;
    // Statuses for the next name reads, used up in order before `nameStatus` applies.
    std::deque<OSStatus> nextNameStatuses;
    bool hasInputVolume = true;
    float volume = 0.6F;
    OSStatus volumeStatus = kNoErr;
    // Statuses for the next volume reads, used up in order before `volumeStatus` applies.
    std::deque<OSStatus> nextVolumeStatuses;
    // The input's mute flag; none for a device that has no mute switch of its own.
    std::optional<std::uint32_t> muteFlag;
    std::uint32_t running = 0;
    OSStatus runningStatus = kNoErr;
    OSStatus writeStatus = kNoErr;
  };

  struct Registration {
    AudioObjectID object;
    AudioPropertyAddress address;
    MainQueue* queue;
    AudioPropertyListener listener;
  };

  // Devices
  Device& addDevice(AudioObjectID id, std::optional<std::string> name, bool hasInputVolume = true);
  Device& device(AudioObjectID id) { return devices_.at(id); }
  void removeDevice(AudioObjectID id);

  // The device list as the platform reports it. `listSizeOverride` replaces the size in bytes
  // (a size not divisible by 4, say); `listFillLimit` caps how many entries a fill writes.
  std::vector<AudioObjectID> deviceList;
  OSStatus listSizeStatus = kNoErr;
  OSStatus listDataStatus = kNoErr;
  std::optional<std::uint32_t> listSizeOverride;
  std::optional<std::size_t> listFillLimit;

  // Fire the listeners registered for a property, as the platform does after a change.
  void fireDeviceList();
  void fireVolume(AudioObjectID id);
  void fireRunning(AudioObjectID id);
  // Sets the volume and fires the volume listeners; the same for the running flag.
  void changeVolume(AudioObjectID id, float volume);
  void changeRunning(AudioObjectID id, std::uint32_t running);
  // Sets the mute flag and fires the volume listeners, whose input it silences.
  void changeMuteFlag(AudioObjectID id, std::uint32_t muteFlag);

  // What happened
  std::vector<Registration> added;
  std::vector<Registration> removed;
  struct Write {
    AudioObjectID object;
    float value;
  };
  std::vector<Write> writes;
  struct FlagWrite {
    AudioObjectID object;
    std::uint32_t value;
  };
  std::vector<FlagWrite> flagWrites;
  std::size_t reads = 0;  // every get* call, the device list included

  [[nodiscard]] std::vector<Registration> activeListeners() const { return active_; }
  [[nodiscard]] std::size_t activeListenerCount(AudioObjectID object,
                                                const AudioPropertyAddress& address) const;

  // AudioHardware
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                               std::uint32_t& size) override;
  OSStatus getObjectList(AudioObjectID object, const AudioPropertyAddress& address,
                         std::uint32_t& size, std::span<AudioObjectID> ids) override;
  OSStatus getText(AudioObjectID object, const AudioPropertyAddress& address,
                   std::optional<std::string>& text) override;
  OSStatus getFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                      float& value) override;
  OSStatus getUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                     std::uint32_t& value) override;
  OSStatus setFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                      float value) override;
  OSStatus setUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                     std::uint32_t value) override;
  bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) override;
  OSStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                               MainQueue& queue, AudioPropertyListener listener) override;
  OSStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                  MainQueue& queue, const AudioPropertyListener& listener) override;

  static constexpr OSStatus kBadObject = 0x21626A74;  // '!bjt', no such object

 private:
  void fire(AudioObjectID object, const AudioPropertyAddress& address);

  std::map<AudioObjectID, Device> devices_;
  std::vector<Registration> active_;
};

}  // namespace hushwick::fakes
