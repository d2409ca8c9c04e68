// SPDX-License-Identifier: MIT
#include "linux/audio/pulse_audio_hardware.h"

#include <pulse/error.h>

#include <algorithm>
#include <cmath>

#include "platform/main_queue.h"

namespace hushwick::linux_platform {

namespace {

constexpr const char* kClientName = "Hushwick";
constexpr const char* kLogCategory = "audio";
constexpr std::uint32_t kValueSize = 4;  // a 32-bit float or unsigned integer

// The largest value a write may ask for: PulseAudio allows amplification up to PA_VOLUME_MAX,
// and a reading above 1.0 must be writable again.
constexpr double kMaxVolumeScalar =
    static_cast<double>(PA_VOLUME_MAX) / static_cast<double>(PA_VOLUME_NORM);

float volumeScalar(pa_volume_t volume) {
  return static_cast<float>(static_cast<double>(volume) / static_cast<double>(PA_VOLUME_NORM));
}

const char* errorName(int error) {
  const char* text = pa_strerror(error);
  return text != nullptr ? text : "unknown error";
}

const char* errorText(pa_context* context) { return errorName(pa_context_errno(context)); }

std::optional<std::string> copyText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

PulseAudioHardware::PulseAudioHardware(LogSink& logSink)
    : log_(logSink, kBundleIdentifier, kLogCategory), mainloop_(pa_glib_mainloop_new(nullptr)) {
  connect();
}

PulseAudioHardware::~PulseAudioHardware() {
  dropRequests();
  context_.reset();
  reconnect_.reset();
  for (auto& r : registrations_) *r.active = false;
}

// ---------------------------------------------------------------------------------------------
// Connection

void PulseAudioHardware::connect() {
  context_.reset(pa_context_new(pa_glib_mainloop_get_api(mainloop_.get()), kClientName));
  if (!context_) {
    log_.error("PulseAudio context could not be created; trying again in %u ms",
               static_cast<std::uint32_t>(kReconnectDelay.count()));
    scheduleReconnect();
    return;
  }
  pa_context_set_state_callback(context_.get(), &PulseAudioHardware::onStateChanged, this);
  // A refused connection normally reports itself through the state callback (FAILED), which
  // schedules the next attempt.
  const int started = pa_context_connect(
      context_.get(), nullptr,
      static_cast<pa_context_flags_t>(PA_CONTEXT_NOFAIL | PA_CONTEXT_NOAUTOSPAWN), nullptr);
  if (started < 0 && pa_context_get_state(context_.get()) != PA_CONTEXT_FAILED) {
    connectionLost(errorText(context_.get()));
  }
}

void PulseAudioHardware::stateChanged() {
  switch (pa_context_get_state(context_.get())) {
    case PA_CONTEXT_READY: {
      pa_context_set_subscribe_callback(context_.get(), &PulseAudioHardware::onSubscriptionEvent,
                                        this);
      // Subscribe before listing: an object that appears in between is then announced by an
      // event, and one listed twice is simply updated.
      PulseOperation subscribed(
          pa_context_subscribe(context_.get(),
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                   PA_SUBSCRIPTION_MASK_SOURCE),
                               nullptr, nullptr));
      if (!subscribed) {
        log_.error("PulseAudio subscription failed: %{public}s", errorText(context_.get()));
      }
      listsPending_ = 0;
      connectionFailure_.clear();
      serverInfo_.reset(
          pa_context_get_server_info(context_.get(), &PulseAudioHardware::onServerInfo, this));
      if (serverInfo_) ++listsPending_;
      if (startRequest(RequestType::list, Kind::sink, PA_INVALID_INDEX) != nullptr) ++listsPending_;
      if (startRequest(RequestType::list, Kind::source, PA_INVALID_INDEX) != nullptr) {
        ++listsPending_;
      }
      lossReported_ = false;
      const char* server = pa_context_get_server(context_.get());
      log_.info("Sound server connected at %{public}s", server != nullptr ? server : "");
      break;
    }
    case PA_CONTEXT_FAILED:
      connectionLost(errorText(context_.get()));
      break;
    case PA_CONTEXT_TERMINATED:
      connectionLost("terminated");
      break;
    default:
      break;
  }
}

void PulseAudioHardware::connectionLost(const char* reason) {
  dropRequests();
  serverName_.reset();
  connectionFailure_ = reason;
  listsPending_ = 0;
  mirrorComplete_ = false;
  clearMirror();
  // Said once per loss, not for every attempt that finds the server still away.
  if (!lossReported_) {
    log_.info(
        "No sound server (%{public}s): the headset cannot be followed; trying again every "
        "%u ms",
        reason, static_cast<std::uint32_t>(kReconnectDelay.count()));
    lossReported_ = true;
  }
  // A failed context cannot be connected again, and it must not be released from inside its
  // own state callback: the new one is made when the timeout fires.
  scheduleReconnect();
}

void PulseAudioHardware::scheduleReconnect() {
  reconnect_ = GlibSource::timeout(static_cast<guint>(kReconnectDelay.count()),
                                   &PulseAudioHardware::onReconnectDue, this);
}

void PulseAudioHardware::subscriptionEvent(pa_subscription_event_type_t type, std::uint32_t index) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  Kind kind;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    kind = Kind::sink;
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
    kind = Kind::source;
  } else {
    return;
  }
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
    objectRemoved(kind, index);
  } else {
    startRequest(RequestType::query, kind, index);
  }
}

void PulseAudioHardware::dropRequests() {
  for (auto& r : requests_) cancelPulseOperation(r.operation);
  requests_.clear();
  cancelPulseOperation(serverInfo_);
}

// ---------------------------------------------------------------------------------------------
// Mirror

PulseAudioHardware::Request* PulseAudioHardware::startRequest(RequestType type, Kind kind,
                                                              std::uint32_t index) {
  auto& r = requests_.emplace_back();
  r.self = this;
  r.type = type;
  r.kind = kind;
  r.index = index;
  pa_context* c = context_.get();
  pa_operation* operation = nullptr;
  if (type == RequestType::list) {
    operation = kind == Kind::sink
                    ? pa_context_get_sink_info_list(c, &PulseAudioHardware::onSinkInfo, &r)
                    : pa_context_get_source_info_list(c, &PulseAudioHardware::onSourceInfo, &r);
  } else if (type == RequestType::query) {
    operation =
        kind == Kind::sink
            ? pa_context_get_sink_info_by_index(c, index, &PulseAudioHardware::onSinkInfo, &r)
            : pa_context_get_source_info_by_index(c, index, &PulseAudioHardware::onSourceInfo, &r);
  }
  if (operation == nullptr) {
    requests_.pop_back();
    return nullptr;
  }
  r.operation.reset(operation);
  return &r;
}

void PulseAudioHardware::finishRequest(const Request* request) {
  const auto it = std::find_if(requests_.begin(), requests_.end(),
                               [request](const Request& r) { return &r == request; });
  if (it != requests_.end()) requests_.erase(it);
}

void PulseAudioHardware::infoArrived(Request& request, const Device& fresh) {
  if ((request.type == RequestType::query && request.stale) ||
      request.removedSince.contains(fresh.index)) {
    return;
  }
  const Key key{fresh.kind, fresh.index};
  const auto known = ids_.find(key);
  if (known == ids_.end()) {
    const AudioObjectID id = nextID_++;
    ids_.emplace(key, id);
    devices_.emplace(id, fresh);
    fire(kAudioObjectSystemObject, kDeviceListAddress);
    return;
  }
  const AudioObjectID id = known->second;
  Device& held = devices_.at(id);
  const bool volumeChanged =
      held.hasInputVolume && (held.volume != fresh.volume || held.muted != fresh.muted);
  const bool muteChanged = held.hasInputVolume && held.muted != fresh.muted;
  const bool runningChanged = held.running != fresh.running;
  held = fresh;
  if (volumeChanged) fire(id, kInputVolumeAddress);
  if (muteChanged) fire(id, kInputMuteAddress);
  if (runningChanged) fire(id, kRunningSomewhereAddress);
}

void PulseAudioHardware::requestEnded(Request& request, int eol) {
  if (eol < 0) {
    const int error = pa_context_errno(context_.get());
    if (request.type == RequestType::query && error == PA_ERR_NOENTITY) {
      // Gone between its event and our question. Its removal event may still follow; one that
      // came first (the query is stale) has already taken it out.
      if (!request.stale) objectRemoved(request.kind, request.index);
    } else {
      log_.error("PulseAudio device query failed: %{public}s", errorName(error));
    }
  } else if (request.type == RequestType::list) {
    firstAnswerIn();
  }
  finishRequest(&request);
}

void PulseAudioHardware::firstAnswerIn() {
  if (listsPending_ > 0 && --listsPending_ == 0) {
    mirrorComplete_ = true;
    log_.info("PulseAudio devices mirrored: %u", static_cast<std::uint32_t>(devices_.size()));
  }
}

std::optional<std::string> PulseAudioHardware::serverNameOf(AudioObjectID object) const {
  const Device* d = device(object);
  if (d == nullptr) return std::nullopt;
  return d->name;
}

void PulseAudioHardware::objectRemoved(Kind kind, std::uint32_t index) {
  for (auto& r : requests_) {
    if (r.type == RequestType::write || r.kind != kind) continue;
    if (r.type == RequestType::list) {
      r.removedSince.insert(index);
    } else if (r.index == index) {
      r.stale = true;
    }
  }
  forget(Key{kind, index});
}

void PulseAudioHardware::forget(const Key& key) {
  const auto it = ids_.find(key);
  if (it == ids_.end()) return;
  const AudioObjectID id = it->second;
  ids_.erase(it);
  devices_.erase(id);
  dropRegistrations(id);
  fire(kAudioObjectSystemObject, kDeviceListAddress);
}

void PulseAudioHardware::clearMirror() {
  const bool hadDevices = !devices_.empty();
  for (const auto& [id, d] : devices_) dropRegistrations(id);
  devices_.clear();
  ids_.clear();
  if (hadDevices) fire(kAudioObjectSystemObject, kDeviceListAddress);
}

OSStatus PulseAudioHardware::check(AudioObjectID object, const AudioPropertyAddress& address,
                                   const AudioPropertyAddress& wanted) const {
  const OSStatus status = check(object, address);
  if (status != kNoErr) return status;
  return address == wanted ? kNoErr : kAudioHardwareUnknownPropertyError;
}

const PulseAudioHardware::Device* PulseAudioHardware::device(AudioObjectID object) const {
  const auto it = devices_.find(object);
  return it == devices_.end() ? nullptr : &it->second;
}

OSStatus PulseAudioHardware::check(AudioObjectID object,
                                   const AudioPropertyAddress& address) const {
  if (object == kAudioObjectSystemObject) {
    return address == kDeviceListAddress ? kNoErr : kAudioHardwareUnknownPropertyError;
  }
  const Device* d = device(object);
  if (d == nullptr) return kAudioHardwareBadObjectError;
  if (address == kNameAddress || address == kRunningSomewhereAddress) return kNoErr;
  if ((address == kInputVolumeAddress || address == kInputMuteAddress) && d->hasInputVolume) {
    return kNoErr;
  }
  return kAudioHardwareUnknownPropertyError;
}

// ---------------------------------------------------------------------------------------------
// AudioHardware

// Not const although it writes no member itself: the main loop it runs fills the mirror.
// NOLINTNEXTLINE(readability-make-member-function-const)
bool PulseAudioHardware::waitForFirstMirror(std::chrono::milliseconds limit) {
  if (mirrorComplete_) return true;
  bool timedOut = false;
  const GlibSource timeout = GlibSource::timeout(
      static_cast<guint>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0)),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!mirrorComplete_ && !timedOut) g_main_context_iteration(nullptr, TRUE);
  // Without an explicit server address libpulse waits for one in silence: say so once.
  if (!lossReported_ && (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY)) {
    log_.info("No sound server (none answers): the headset cannot be followed");
    lossReported_ = true;
  }
  if (!mirrorComplete_ && connectionFailure_.empty()) connectionFailure_ = "none answers";
  return mirrorComplete_;
}

OSStatus PulseAudioHardware::getPropertyDataSize(AudioObjectID object,
                                                 const AudioPropertyAddress& address,
                                                 std::uint32_t& size) {
  if (const OSStatus status = check(object, address); status != kNoErr) return status;
  if (object == kAudioObjectSystemObject) {
    size = static_cast<std::uint32_t>(devices_.size()) * kValueSize;
  } else if (address == kNameAddress) {
    size = kTextReferenceSize;
  } else {
    size = kValueSize;
  }
  return kNoErr;
}

OSStatus PulseAudioHardware::getObjectList(AudioObjectID object,
                                           const AudioPropertyAddress& address, std::uint32_t& size,
                                           std::span<AudioObjectID> ids) {
  if (const OSStatus status = check(object, address, kDeviceListAddress); status != kNoErr) {
    return status;
  }
  const std::size_t count =
      std::min({ids.size(), devices_.size(), static_cast<std::size_t>(size / kValueSize)});
  auto it = devices_.begin();
  for (std::size_t i = 0; i < count; ++i, ++it) ids[i] = it->first;
  size = static_cast<std::uint32_t>(count) * kValueSize;
  return kNoErr;
}

OSStatus PulseAudioHardware::getText(AudioObjectID object, const AudioPropertyAddress& address,
                                     std::optional<std::string>& text) {
  if (const OSStatus status = check(object, address, kNameAddress); status != kNoErr) {
    return status;
  }
  text = device(object)->description;
  return kNoErr;
}

OSStatus PulseAudioHardware::getFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                                        float& value) {
  if (const OSStatus status = check(object, address, kInputVolumeAddress); status != kNoErr) {
    return status;
  }
  // The level as set, also under the mute flag, which is read on its own.
  value = volumeScalar(device(object)->volume);
  return kNoErr;
}

OSStatus PulseAudioHardware::getUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                       std::uint32_t& value) {
  if (const OSStatus status = check(object, address); status != kNoErr) return status;
  if (!(address == kRunningSomewhereAddress || address == kInputMuteAddress)) {
    return kAudioHardwareUnknownPropertyError;
  }
  const Device& d = *device(object);
  value = (address == kRunningSomewhereAddress ? d.running : d.muted) ? 1U : 0U;
  return kNoErr;
}

OSStatus PulseAudioHardware::setUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                       std::uint32_t value) {
  if (const OSStatus status = check(object, address, kInputMuteAddress); status != kNoErr) {
    return status;
  }
  if (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
    return kAudioHardwareNotRunningError;
  }
  return sendMute(device(object)->index, value != 0);
}

OSStatus PulseAudioHardware::setFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                                        float value) {
  if (const OSStatus status = check(object, address, kInputVolumeAddress); status != kNoErr) {
    return status;
  }
  // NaN, infinities and negative values have no volume; converting them would be undefined.
  if (!std::isfinite(value) || value < 0.0F || static_cast<double>(value) > kMaxVolumeScalar) {
    return kAudioHardwareIllegalOperationError;
  }
  const Device& d = *device(object);
  if (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
    return kAudioHardwareNotRunningError;
  }

  // 0.0 is the headset's mute, and the desktop mutes a microphone with the server's mute flag:
  // that is what its indicator, its mic-mute key and a headset's own mute light follow, and it
  // keeps the user's level on the server, where it survives us. Any other value unmutes; the
  // level is written only where it is silent, so one the user chose while muted stands.
  if (value == 0.0F) return sendMute(d.index, true);

  if (d.volume == PA_VOLUME_MUTED) {
    if (d.channels == 0 || d.channels > PA_CHANNELS_MAX) return kAudioHardwareUnspecifiedError;
    pa_cvolume volume;
    pa_cvolume_set(&volume, d.channels,
                   static_cast<pa_volume_t>(std::lround(static_cast<double>(value) *
                                                        static_cast<double>(PA_VOLUME_NORM))));
    // Sent first: the source is live only once it has its level back.
    Request& setVolume = startWrite(d.index);
    pa_operation* operation = pa_context_set_source_volume_by_index(
        context_.get(), d.index, &volume, &PulseAudioHardware::onWriteDone, &setVolume);
    if (operation == nullptr) {
      finishRequest(&setVolume);
      log_.error("Setting the PulseAudio source volume failed: %{public}s",
                 errorText(context_.get()));
      return kAudioHardwareUnspecifiedError;
    }
    setVolume.operation.reset(operation);
  }
  return sendMute(d.index, false);
}

PulseAudioHardware::Request& PulseAudioHardware::startWrite(std::uint32_t index) {
  auto& r = requests_.emplace_back();
  r.self = this;
  r.type = RequestType::write;
  r.kind = Kind::source;
  r.index = index;
  return r;
}

OSStatus PulseAudioHardware::sendMute(std::uint32_t index, bool muted) {
  Request& write = startWrite(index);
  pa_operation* operation = pa_context_set_source_mute_by_index(
      context_.get(), index, muted ? 1 : 0, &PulseAudioHardware::onWriteDone, &write);
  if (operation == nullptr) {
    finishRequest(&write);
    log_.error("Setting the PulseAudio source mute failed: %{public}s", errorText(context_.get()));
    return kAudioHardwareUnspecifiedError;
  }
  write.operation.reset(operation);
  return kNoErr;
}

bool PulseAudioHardware::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) {
  return check(object, address) == kNoErr;
}

OSStatus PulseAudioHardware::addPropertyListener(AudioObjectID object,
                                                 const AudioPropertyAddress& address,
                                                 MainQueue& queue, AudioPropertyListener listener) {
  if (const OSStatus status = check(object, address); status != kNoErr) return status;
  if (!listener || !*listener) return kAudioHardwareIllegalOperationError;
  registrations_.push_back(
      Registration{object, address, &queue, std::move(listener), std::make_shared<bool>(true)});
  return kNoErr;
}

OSStatus PulseAudioHardware::removePropertyListener(AudioObjectID object,
                                                    const AudioPropertyAddress& address,
                                                    MainQueue& queue,
                                                    const AudioPropertyListener& listener) {
  const auto it =
      std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        return r.object == object && r.address == address && r.queue == &queue &&
               r.listener == listener;
      });
  if (it == registrations_.end()) {
    const OSStatus status = check(object, address);
    return status != kNoErr ? status : kAudioHardwareIllegalOperationError;
  }
  *it->active = false;
  registrations_.erase(it);
  return kNoErr;
}

// ---------------------------------------------------------------------------------------------
// Listeners

void PulseAudioHardware::fire(AudioObjectID object, const AudioPropertyAddress& address) {
  for (const auto& r : registrations_) {
    if (r.object != object || !(r.address == address)) continue;
    // The delivery holds copies only: it may run after this object, or the registration, is
    // gone, and then does nothing.
    r.queue->async([listener = r.listener, active = r.active, address] {
      if (*active) (*listener)(std::span<const AudioPropertyAddress>(&address, 1));
    });
  }
}

void PulseAudioHardware::dropRegistrations(AudioObjectID object) {
  std::erase_if(registrations_, [object](const Registration& r) {
    if (r.object != object) return false;
    *r.active = false;
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// libpulse callbacks: thin forwarders into the object.

void PulseAudioHardware::onStateChanged(pa_context* /*context*/, void* self) {
  static_cast<PulseAudioHardware*>(self)->stateChanged();
}

void PulseAudioHardware::onSubscriptionEvent(pa_context* /*context*/,
                                             pa_subscription_event_type_t type, std::uint32_t index,
                                             void* self) {
  static_cast<PulseAudioHardware*>(self)->subscriptionEvent(type, index);
}

namespace {

// What sinks and sources report alike; the caller adds what only one kind has.
template <class Device, class Info>
void mirror(Device& fresh, const Info& info) {
  fresh.index = info.index;
  fresh.name = copyText(info.name);
  fresh.description = copyText(info.description);
  fresh.volume = pa_cvolume_avg(&info.volume);
  fresh.channels = info.volume.channels;
  fresh.muted = info.mute != 0;
}

}  // namespace

void PulseAudioHardware::onSinkInfo(pa_context* /*context*/, const pa_sink_info* info, int eol,
                                    void* request) {
  auto& r = *static_cast<Request*>(request);
  if (eol != 0 || info == nullptr) {
    r.self->requestEnded(r, eol);
    return;
  }
  Device fresh;
  mirror(fresh, *info);
  fresh.kind = Kind::sink;
  fresh.hasInputVolume = false;
  fresh.running = info->state == PA_SINK_RUNNING;
  r.self->infoArrived(r, fresh);
}

void PulseAudioHardware::onSourceInfo(pa_context* /*context*/, const pa_source_info* info, int eol,
                                      void* request) {
  auto& r = *static_cast<Request*>(request);
  if (eol != 0 || info == nullptr) {
    r.self->requestEnded(r, eol);
    return;
  }
  Device fresh;
  mirror(fresh, *info);
  fresh.kind = Kind::source;
  // A sink's monitor records what the sink plays; it is no microphone.
  fresh.hasInputVolume = info->monitor_of_sink == PA_INVALID_INDEX;
  fresh.running = info->state == PA_SOURCE_RUNNING;
  r.self->infoArrived(r, fresh);
}

void PulseAudioHardware::onWriteDone(pa_context* context, int success, void* request) {
  auto& r = *static_cast<Request*>(request);
  PulseAudioHardware& self = *r.self;
  if (success == 0) {
    self.log_.error("PulseAudio refused a change of source %u: %{public}s", r.index,
                    errorText(context));
  }
  self.finishRequest(&r);
}

void PulseAudioHardware::onServerInfo(pa_context* /*context*/, const pa_server_info* info,
                                      void* self) {
  auto& hardware = *static_cast<PulseAudioHardware*>(self);
  hardware.serverInfo_.reset();
  if (info != nullptr) {
    hardware.serverName_ = std::string(info->server_name != nullptr ? info->server_name : "") +
                           " " + (info->server_version != nullptr ? info->server_version : "");
  }
  hardware.firstAnswerIn();
}

gboolean PulseAudioHardware::onReconnectDue(gpointer self) {
  auto& hardware = *static_cast<PulseAudioHardware*>(self);
  // Destroying the source that is being dispatched is allowed; a failure reported inside
  // connect() then arms a fresh one.
  hardware.reconnect_.reset();
  hardware.connect();
  return G_SOURCE_REMOVE;
}

}  // namespace hushwick::linux_platform
