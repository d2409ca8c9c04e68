// SPDX-License-Identifier: MIT
#pragma once

#include <glib.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "linux/audio/pulse_glue.h"
#include "linux/system/glib_glue.h"
#include "platform/audio_hardware.h"
#include "platform/logger.h"

namespace hushwick::linux_platform {

// The statuses CoreAudio gives for the same failures, so that logs read alike on both systems.
inline constexpr OSStatus kAudioHardwareBadObjectError =
    static_cast<OSStatus>(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError =
    static_cast<OSStatus>(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError =
    static_cast<OSStatus>(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareNotRunningError =
    static_cast<OSStatus>(fourCharCode("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError =
    static_cast<OSStatus>(fourCharCode("what"));

// Device identifiers are handed out from here upwards and never again while the program runs;
// everything below stays clear of the system object (1).
inline constexpr AudioObjectID kFirstDeviceID = 100;

// How long start-up waits for the first mirror, so that a headset already plugged in is attached
// at once; a server that is slower than this is picked up by the device-list listener later.
inline constexpr std::chrono::milliseconds kFirstMirrorLimit{2000};

// A lost server is looked for again after this delay, as long as it stays away. With an explicit
// server address libpulse fails a connection at once instead of waiting for the server.
inline constexpr std::chrono::milliseconds kReconnectDelay{1000};

// The name is a text reference on CoreAudio; its size is what a reference takes there.
inline constexpr std::uint32_t kTextReferenceSize = 8;

// The audio hardware on a PulseAudio server (or PipeWire's pulse server). It keeps a mirror of
// the server's sinks and sources, kept current by the server's subscription events, and answers
// every read from it, so reads are synchronous as on CoreAudio. Writes go to the server; their
// effect shows in the mirror (and fires the listeners) when the server's change event comes
// back. Everything runs on the thread of the default GMainContext.
class PulseAudioHardware final : public AudioHardware {
 public:
  explicit PulseAudioHardware(LogSink& logSink);
  ~PulseAudioHardware() override;
  PulseAudioHardware(const PulseAudioHardware&) = delete;
  PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

  // Runs the default GMainContext until the mirror holds the server's full device list, at most
  // `limit`. True when the mirror is complete.
  bool waitForFirstMirror(std::chrono::milliseconds limit = kFirstMirrorLimit);

  // True while connected and the server's device list has been read in full.
  [[nodiscard]] bool isMirrorComplete() const { return mirrorComplete_; }

  // What the server calls itself, name and version ("pulseaudio 16.1"), once the mirror holds
  // it; none while not connected.
  [[nodiscard]] const std::optional<std::string>& serverName() const { return serverName_; }
  // Why there is no connection, as libpulse says it ("Connection refused"); empty while
  // connected or before the first attempt has failed.
  [[nodiscard]] const std::string& connectionFailure() const { return connectionFailure_; }
  // The server's own name for a device ("jabra_in"), beside the description that names it.
  [[nodiscard]] std::optional<std::string> serverNameOf(AudioObjectID object) const;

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

 private:
  enum class Kind { sink, source };
  using Key = std::pair<Kind, std::uint32_t>;  // kind and the server's index

  struct Device {
    Kind kind = Kind::source;
    std::uint32_t index = PA_INVALID_INDEX;
    std::optional<std::string> name;
    std::optional<std::string> description;
    bool hasInputVolume = false;           // a source that is not the monitor of a sink
    pa_volume_t volume = PA_VOLUME_MUTED;  // the average over the channels
    std::uint8_t channels = 0;
    bool muted = false;
    bool running = false;
  };

  enum class RequestType { query, list, write };

  // A pending operation on the server. Its address is the operation's callback data, so the
  // records live in a std::list and are erased when their operation ends.
  struct Request {
    PulseAudioHardware* self = nullptr;
    RequestType type = RequestType::query;
    Kind kind = Kind::source;
    std::uint32_t index = PA_INVALID_INDEX;
    // A removal that arrives while a query is pending makes its answer stale: the object is
    // gone even if the answer still describes it.
    bool stale = false;
    std::set<std::uint32_t> removedSince;  // the same for a list, index by index
    PulseOperation operation;
  };

  struct Registration {
    AudioObjectID object;
    AudioPropertyAddress address;
    MainQueue* queue;
    AudioPropertyListener listener;
    // Cleared on removal, so that a delivery already handed to the queue does not run.
    std::shared_ptr<bool> active;
  };

  // Connection
  void connect();
  void scheduleReconnect();
  void stateChanged();
  void connectionLost(const char* reason);
  void subscriptionEvent(pa_subscription_event_type_t type, std::uint32_t index);
  void dropRequests();

  // Mirror
  Request* startRequest(RequestType type, Kind kind, std::uint32_t index);
  // A write to a source; the caller attaches its operation or finishes it.
  Request& startWrite(std::uint32_t index);
  OSStatus sendMute(std::uint32_t index, bool muted);
  void finishRequest(const Request* request);
  void infoArrived(Request& request, const Device& fresh);
  void requestEnded(Request& request, int eol);
  // One of the first answers (a list, the server's name) is in.
  void firstAnswerIn();
  void objectRemoved(Kind kind, std::uint32_t index);
  void forget(const Key& key);
  void clearMirror();
  [[nodiscard]] const Device* device(AudioObjectID object) const;
  // kNoErr when the object has the property; the CoreAudio status for why not otherwise.
  [[nodiscard]] OSStatus check(AudioObjectID object, const AudioPropertyAddress& address) const;
  // The same, for an operation that only serves `wanted`.
  [[nodiscard]] OSStatus check(AudioObjectID object, const AudioPropertyAddress& address,
                               const AudioPropertyAddress& wanted) const;

  // Listeners
  void fire(AudioObjectID object, const AudioPropertyAddress& address);
  void dropRegistrations(AudioObjectID object);

  static void onStateChanged(pa_context* context, void* self);
  static void onSubscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                                  std::uint32_t index, void* self);
  static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* request);
  static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* request);
  static void onWriteDone(pa_context* context, int success, void* request);
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static gboolean onReconnectDue(gpointer self);

  Logger log_;
  PulseGlibMainloop mainloop_;
  PulseContext context_;
  std::list<Request> requests_;
  PulseOperation serverInfo_;  // while the server's name is asked for
  std::optional<std::string> serverName_;
  std::string connectionFailure_;
  GlibSource reconnect_;  // the next connection attempt, while one is due

  std::map<AudioObjectID, Device> devices_;  // in identifier order, the device list's order
  std::map<Key, AudioObjectID> ids_;
  AudioObjectID nextID_ = kFirstDeviceID;
  int listsPending_ = 0;
  bool mirrorComplete_ = false;
  bool lossReported_ = false;

  std::vector<Registration> registrations_;
};

}  // namespace hushwick::linux_platform
