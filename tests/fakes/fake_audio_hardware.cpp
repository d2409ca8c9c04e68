// SPDX-License-Identifier: MIT
#include "fakes/fake_audio_hardware.h"

#include <algorithm>

#include "platform/main_queue.h"

namespace hushwick::fakes {

FakeAudioHardware::Device& FakeAudioHardware::addDevice(AudioObjectID id,
                                                        std::optional<std::string> name,
                                                        bool hasInputVolume) {
  auto& d = devices_[id];
  d = Device{};
  d.name = std::move(name);
  d.hasInputVolume = hasInputVolume;
  deviceList.push_back(id);
  return d;
}

void FakeAudioHardware::removeDevice(AudioObjectID id) {
  devices_.erase(id);
  std::erase(deviceList, id);
}

OSStatus FakeAudioHardware::getPropertyDataSize(AudioObjectID object,
                                                const AudioPropertyAddress& address,
                                                std::uint32_t& size) {
  ++reads;
  if (object != kAudioObjectSystemObject || !(address == kDeviceListAddress)) return kBadObject;
  if (listSizeStatus != kNoErr) return listSizeStatus;
  size = listSizeOverride.value_or(static_cast<std::uint32_t>(deviceList.size() * 4));
  return kNoErr;
}

OSStatus FakeAudioHardware::getObjectList(AudioObjectID object, const AudioPropertyAddress& address,
                                          std::uint32_t& size, std::span<AudioObjectID> ids) {
  ++reads;
  if (object != kAudioObjectSystemObject || !(address == kDeviceListAddress)) return kBadObject;
  if (listDataStatus != kNoErr) return listDataStatus;
  std::size_t n = std::min({ids.size(), deviceList.size(), static_cast<std::size_t>(size / 4)});
  if (listFillLimit) n = std::min(n, *listFillLimit);
  std::copy_n(deviceList.begin(), n, ids.begin());
  size = static_cast<std::uint32_t>(n * 4);
  return kNoErr;
}

OSStatus FakeAudioHardware::getText(AudioObjectID object, const AudioPropertyAddress& address,
                                    std::optional<std::string>& text) {
  ++reads;
  auto it = devices_.find(object);
  if (it == devices_.end() || !(address == kNameAddress)) return kBadObject;
  auto& d = it->second;
  OSStatus status = d.nameStatus;
  if (!d.nextNameStatuses.empty()) {
    status = d.nextNameStatuses.front();
    d.nextNameStatuses.pop_front();
  }
  if (status != kNoErr) return status;
  text = d.name;
  return kNoErr;
}

OSStatus FakeAudioHardware::getFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                                       float& value) {
  ++reads;
  auto it = devices_.find(object);
  if (it == devices_.end() || !(address == kInputVolumeAddress) || !it->second.hasInputVolume) {
    return kBadObject;
  }
  auto& d = it->second;
  OSStatus status = d.volumeStatus;
  if (!d.nextVolumeStatuses.empty()) {
    status = d.nextVolumeStatuses.front();
    d.nextVolumeStatuses.pop_front();
  }
  if (status != kNoErr) return status;
  value = d.volume;
  return kNoErr;
}

OSStatus FakeAudioHardware::getUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                      std::uint32_t& value) {
  ++reads;
  auto it = devices_.find(object);
  if (it == devices_.end()) return kBadObject;
  const Device& d = it->second;
  if (address == kInputMuteAddress && d.muteFlag) {
    value = *d.muteFlag;
    return kNoErr;
  }
  if (!(address == kRunningSomewhereAddress)) return kBadObject;
  if (d.runningStatus != kNoErr) return d.runningStatus;
  value = d.running;
  return kNoErr;
}

OSStatus FakeAudioHardware::setFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                                       float value) {
  writes.push_back({object, value});
  auto it = devices_.find(object);
  if (it == devices_.end() || !(address == kInputVolumeAddress) || !it->second.hasInputVolume) {
    return kBadObject;
  }
  Device& d = it->second;
  if (d.writeStatus != kNoErr) return d.writeStatus;
  if (!d.muteFlag) {
    d.volume = value;
  } else if (value == 0.0F) {
    // A device with a mute switch mutes with it and keeps its level.
    d.muteFlag = 1;
  } else {
    if (d.volume == 0.0F) d.volume = value;
    d.muteFlag = 0;
  }
  return kNoErr;
}

OSStatus FakeAudioHardware::setUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                      std::uint32_t value) {
  flagWrites.push_back({object, value});
  auto it = devices_.find(object);
  if (it == devices_.end() || !(address == kInputMuteAddress) || !it->second.muteFlag) {
    return kBadObject;
  }
  if (it->second.writeStatus != kNoErr) return it->second.writeStatus;
  it->second.muteFlag = value;
  return kNoErr;
}

bool FakeAudioHardware::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) {
  auto it = devices_.find(object);
  if (it == devices_.end()) return false;
  if (address == kInputVolumeAddress) return it->second.hasInputVolume;
  if (address == kInputMuteAddress) return it->second.muteFlag.has_value();
  return address == kNameAddress || address == kRunningSomewhereAddress;
}

OSStatus FakeAudioHardware::addPropertyListener(AudioObjectID object,
                                                const AudioPropertyAddress& address,
                                                MainQueue& queue, AudioPropertyListener listener) {
  Registration r{object, address, &queue, std::move(listener)};
  added.push_back(r);
  active_.push_back(r);
  return kNoErr;
}

OSStatus FakeAudioHardware::removePropertyListener(AudioObjectID object,
                                                   const AudioPropertyAddress& address,
                                                   MainQueue& queue,
                                                   const AudioPropertyListener& listener) {
  removed.push_back({object, address, &queue, listener});
  const auto it = std::find_if(active_.begin(), active_.end(), [&](const Registration& r) {
    return r.object == object && r.address == address && r.queue == &queue &&
           r.listener == listener;
  });
  if (it == active_.end()) return kBadObject;
  active_.erase(it);
  return kNoErr;
}

std::size_t FakeAudioHardware::activeListenerCount(AudioObjectID object,
                                                   const AudioPropertyAddress& address) const {
  return static_cast<std::size_t>(std::count_if(active_.begin(), active_.end(), [&](const auto& r) {
    return r.object == object && r.address == address;
  }));
}

void FakeAudioHardware::fire(AudioObjectID object, const AudioPropertyAddress& address) {
  for (const auto& r : active_) {
    if (r.object != object || !(r.address == address)) continue;
    // Deliver later on the registered queue, with the listener kept alive by the copy.
    r.queue->async([listener = r.listener, address] {
      (*listener)(std::span<const AudioPropertyAddress>(&address, 1));
    });
  }
}

void FakeAudioHardware::fireDeviceList() { fire(kAudioObjectSystemObject, kDeviceListAddress); }
void FakeAudioHardware::fireVolume(AudioObjectID id) { fire(id, kInputVolumeAddress); }
void FakeAudioHardware::fireRunning(AudioObjectID id) { fire(id, kRunningSomewhereAddress); }

void FakeAudioHardware::changeVolume(AudioObjectID id, float volume) {
  device(id).volume = volume;
  fireVolume(id);
}

void FakeAudioHardware::changeMuteFlag(AudioObjectID id, std::uint32_t muteFlag) {
  device(id).muteFlag = muteFlag;
  fireVolume(id);
}

void FakeAudioHardware::changeRunning(AudioObjectID id, std::uint32_t running) {
  device(id).running = running;
  fireRunning(id);
}

}  // namespace hushwick::fakes
