// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace hushwick {

class MainQueue;

// The audio hardware layer, shaped after CoreAudio's property calls so that each maps onto one
// operation here. Statuses are passed through as the platform gives them.
using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;

inline constexpr OSStatus kNoErr = 0;

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24U) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16U) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8U) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr std::uint32_t kAudioHardwarePropertyDevices = fourCharCode("dev#");
inline constexpr std::uint32_t kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr std::uint32_t kAudioDevicePropertyVolumeScalar = fourCharCode("volm");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceIsRunningSomewhere = fourCharCode("gone");
inline constexpr std::uint32_t kAudioDevicePropertyMute = fourCharCode("mute");
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr std::uint32_t kAudioDevicePropertyScopeInput = fourCharCode("inpt");
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

struct AudioPropertyAddress {
  std::uint32_t selector = 0;
  std::uint32_t scope = 0;
  std::uint32_t element = 0;
  friend bool operator==(const AudioPropertyAddress&, const AudioPropertyAddress&) = default;
};

inline constexpr AudioPropertyAddress kDeviceListAddress{kAudioHardwarePropertyDevices,
                                                         kAudioObjectPropertyScopeGlobal,
                                                         kAudioObjectPropertyElementMain};
inline constexpr AudioPropertyAddress kNameAddress{
    kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
inline constexpr AudioPropertyAddress kInputVolumeAddress{kAudioDevicePropertyVolumeScalar,
                                                          kAudioDevicePropertyScopeInput,
                                                          kAudioObjectPropertyElementMain};
inline constexpr AudioPropertyAddress kRunningSomewhereAddress{
    kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal,
    kAudioObjectPropertyElementMain};
// The input's mute flag, where the device has a mute switch of its own (a sound server's):
// a 32-bit unsigned, non-zero while it holds the input silent whatever the input volume says.
inline constexpr AudioPropertyAddress kInputMuteAddress{
    kAudioDevicePropertyMute, kAudioDevicePropertyScopeInput, kAudioObjectPropertyElementMain};

// A property listener: called with the addresses that changed. Its identity (the shared
// pointer) is what removing it again hands back to the platform.
using AudioPropertyListener =
    std::shared_ptr<const std::function<void(std::span<const AudioPropertyAddress>)>>;

inline AudioPropertyListener makeAudioListener(
    std::function<void(std::span<const AudioPropertyAddress>)> body) {
  return std::make_shared<const std::function<void(std::span<const AudioPropertyAddress>)>>(
      std::move(body));
}

class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  // AudioObjectGetPropertyDataSize: the size in bytes of a property's value. `size` is left as
  // the caller preset it when the call fails.
  virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                       std::uint32_t& size) = 0;

  // AudioObjectGetPropertyData for an array of object identifiers (the device list): fills at
  // most `ids.size()` entries, sets `size` to the bytes written; entries not written are left.
  virtual OSStatus getObjectList(AudioObjectID object, const AudioPropertyAddress& address,
                                 std::uint32_t& size, std::span<AudioObjectID> ids) = 0;

  // AudioObjectGetPropertyData for a text property (the name): on success `text` holds the
  // platform's text as bytes, or nothing for a null reference. The caller owns the copy.
  virtual OSStatus getText(AudioObjectID object, const AudioPropertyAddress& address,
                           std::optional<std::string>& text) = 0;

  // AudioObjectGetPropertyData for 4-byte values; `value` is written only on success. The input
  // volume reads the input's level as it is set, also while the mute flag holds it silent;
  // what the input then gives is silence, and the reader decides what that means.
  virtual OSStatus getFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                              float& value) = 0;
  virtual OSStatus getUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                             std::uint32_t& value) = 0;

  // AudioObjectSetPropertyData with a 32-bit float. For the input volume, 0.0 is the mute and
  // any other value an unmute to that level: where the device has a mute flag of its own,
  // 0.0 sets it and keeps the level, and another value clears it and writes the level only
  // where the level is silent.
  virtual OSStatus setFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                              float value) = 0;
  // AudioObjectSetPropertyData with a 32-bit unsigned: the mute flag set (non-zero) or
  // cleared (0), the level left as it is.
  virtual OSStatus setUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                             std::uint32_t value) = 0;

  // AudioObjectHasProperty.
  virtual bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) = 0;

  // AudioObjectAddPropertyListenerBlock / RemovePropertyListenerBlock: the listener is called on
  // `queue` after each change of the property, until it is removed with the same object,
  // address, queue and listener. The input volume's listeners are also called when the mute
  // flag changes, since that changes what the input gives.
  virtual OSStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                       MainQueue& queue, AudioPropertyListener listener) = 0;
  virtual OSStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                          MainQueue& queue,
                                          const AudioPropertyListener& listener) = 0;
};

}  // namespace hushwick
