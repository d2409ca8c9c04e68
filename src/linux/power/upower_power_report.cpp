// SPDX-License-Identifier: MIT
#include "linux/power/upower_power_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

namespace hushwick::linux_platform {

namespace {

constexpr const char* kLogCategory = "battery";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// UPower's device kinds and states.
constexpr guint32 kTypeLinePower = 1;
constexpr guint32 kStateCharging = 1;
constexpr guint32 kStateDischarging = 2;
constexpr guint32 kStateFullyCharged = 4;
constexpr guint32 kStatePendingCharge = 5;

constexpr std::string_view kDisplayDeviceSuffix = "/DisplayDevice";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Every device but the combined one UPower makes of the computer's batteries.
bool isReported(std::string_view path) { return !endsWith(path, kDisplayDeviceSuffix); }

PowerSourceState sourceState(guint32 state) {
  switch (state) {
    case kStateCharging:
      return PowerSourceState::charging;
    case kStateDischarging:
      return PowerSourceState::discharging;
    case kStateFullyCharged:
      return PowerSourceState::charged;
    case kStatePendingCharge:
      return PowerSourceState::acAttached;
    default:
      return PowerSourceState::unknown;
  }
}

// Model alone names a Bluetooth headset ("Jabra Speak2 75"); a USB device may give the maker
// only as its vendor ("Jabra", model "Speak2 75"), and the report must still name it.
std::string deviceName(const std::string& model, const std::string& vendor,
                       const std::string& nativePath, std::string_view objectPath) {
  std::string name;
  if (!vendor.empty() && model.find(vendor) == std::string::npos) {
    name = model.empty() ? vendor : vendor + " " + model;
  } else {
    name = model;
  }
  if (name.empty()) name = nativePath;
  if (name.empty()) name = std::string(objectPath.substr(objectPath.rfind('/') + 1));
  return name;
}

// The device properties a report is made of.
constexpr const char* kUsedProperties[] = {"IsPresent", "Type",   "Percentage", "State",
                                           "Model",     "Vendor", "NativePath"};

bool isUsed(const char* name) {
  return std::any_of(std::begin(kUsedProperties), std::end(kUsedProperties),
                     [name](const char* used) { return std::strcmp(name, used) == 0; });
}

std::string text(GVariant* value) {
  return g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) != 0
             ? g_variant_get_string(value, nullptr)
             : "";
}

// What a callback carries: it reaches the report only while the watch says it lives.
struct Watch {
  std::weak_ptr<const void> alive;
  UPowerPowerReport* report;
};

void deleteWatch(gpointer data) { delete static_cast<Watch*>(data); }

using MessageCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

}  // namespace

UPowerPowerReport::UPowerPowerReport(LogSink& logSink)
    : log_(logSink, kBundleIdentifier, kLogCategory),
      context_(g_main_context_ref_thread_default()),
      makingThread_(std::this_thread::get_id()),
      sent_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  connect();
}

UPowerPowerReport::~UPowerPowerReport() {
  {
    const std::lock_guard lock(mutex_);
    retry_.reset();
  }
  // Calls under way end with calls_, their completions dropped unrun.
  disconnect();
}

void UPowerPowerReport::assign(DeviceProperties& properties, const char* name, GVariant* value) {
  // A value of another type than UPower's counts as the property left out.
  const auto is = [value](const GVariantType* type) {
    return g_variant_is_of_type(value, type) != 0;
  };
  if (std::strcmp(name, "IsPresent") == 0) {
    properties.present = is(G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != 0;
  } else if (std::strcmp(name, "Type") == 0) {
    properties.type = is(G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  } else if (std::strcmp(name, "Percentage") == 0) {
    properties.percentage = is(G_VARIANT_TYPE_DOUBLE) ? g_variant_get_double(value) : 0.0;
  } else if (std::strcmp(name, "State") == 0) {
    properties.state = is(G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  } else if (std::strcmp(name, "Model") == 0) {
    properties.model = text(value);
  } else if (std::strcmp(name, "Vendor") == 0) {
    properties.vendor = text(value);
  } else if (std::strcmp(name, "NativePath") == 0) {
    properties.nativePath = text(value);
  }
}

std::optional<PowerSource> UPowerPowerReport::sourceOf(const Device& device) {
  if (!device.properties) return std::nullopt;
  const DeviceProperties& p = *device.properties;
  if (!p.present || p.type == kTypeLinePower || !std::isfinite(p.percentage)) return std::nullopt;
  return PowerSource{deviceName(p.model, p.vendor, p.nativePath, device.path),
                     static_cast<std::int64_t>(std::llround(p.percentage)), sourceState(p.state)};
}

void UPowerPowerReport::connect() {
  if (connecting_ || connection_) return;
  GErrorSlot failure;
  const GCharPtr address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, failure.out()));
  if (!address) {
    reached(Reach::noSystemBus, failure.message());
    publish();
    return;
  }
  connecting_ = true;
  // Our own connection rather than the process's shared one: that one ends the program when the
  // bus goes away, and this one is simply made again when a report finds it gone.
  // A connection made for a report that is gone goes with the call's result, closed as it is
  // dropped.
  const auto completion = calls_.then([this](GObject* /*source*/, GAsyncResult* result) {
    GErrorSlot error;
    auto connection = GObjectRef<GDBusConnection>::adopt(
        g_dbus_connection_new_for_address_finish(result, error.out()));
    connected(std::move(connection), error.message());
  });
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, completion.cancellable, completion.callback, completion.data);
}

void UPowerPowerReport::connected(GObjectRef<GDBusConnection> connection,
                                  const std::string& error) {
  connecting_ = false;
  if (!connection) {
    reached(Reach::noSystemBus, error);
    publish();
    return;
  }
  connection_ = std::move(connection);
  GDBusConnection* bus = connection_.get();
  filter_ = g_dbus_connection_add_filter(
      bus, &UPowerPowerReport::onMessage, new MessageCounter(sent_),
      [](gpointer counter) { delete static_cast<MessageCounter*>(counter); });
  closedHandler_ = g_signal_connect_data(
      bus, "closed", G_CALLBACK(&UPowerPowerReport::onClosed), new Watch{lifetime_.watch(), this},
      [](gpointer data, GClosure* /*closure*/) { deleteWatch(data); },
      static_cast<GConnectFlags>(0));

  // Subscribed before anything is read: the bus has the rules before UPower is asked, so no
  // change made after its answer goes unheard.
  for (const char* member : {"DeviceAdded", "DeviceRemoved"}) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, member, kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &UPowerPowerReport::onSignal, new Watch{lifetime_.watch(), this}, &deleteWatch));
  }
  // GDBus's own rule cannot name a path namespace: the bus is given a rule that does, so that
  // only UPower's device objects are heard, and the subscription only sorts what arrives.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus, kBusName, kPropertiesInterface, "PropertiesChanged", nullptr, kDeviceInterface,
      G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, &UPowerPowerReport::onSignal,
      new Watch{lifetime_.watch(), this}, &deleteWatch));
  const std::string rule = std::string("type='signal',sender='") + kBusName + "',interface='" +
                           kPropertiesInterface + "',member='PropertiesChanged',path_namespace='" +
                           kDevicesPath + "',arg0='" + kDeviceInterface + "'";
  // No reply asked for: the rule lives as long as the connection.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);

  // Asks the bus to start UPower where it is started on demand, as a call to it would.
  ownerWatch_ = g_bus_watch_name_on_connection(
      bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      [](GDBusConnection* /*bus*/, const gchar* /*name*/, const gchar* owner, gpointer data) {
        const auto* watch = static_cast<const Watch*>(data);
        if (!watch->alive.expired()) watch->report->ownerAppeared(owner);
      },
      [](GDBusConnection* /*bus*/, const gchar* /*name*/, gpointer data) {
        const auto* watch = static_cast<const Watch*>(data);
        if (!watch->alive.expired()) watch->report->ownerVanished();
      },
      new Watch{lifetime_.watch(), this}, &deleteWatch);
  publish();
}

void UPowerPowerReport::disconnect() {
  if (!connection_) return;
  GDBusConnection* bus = connection_.get();
  if (ownerWatch_ != 0) g_bus_unwatch_name(std::exchange(ownerWatch_, 0));
  for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus, id);
  subscriptions_.clear();
  if (closedHandler_ != 0) g_signal_handler_disconnect(bus, std::exchange(closedHandler_, 0));
  if (filter_ != 0) g_dbus_connection_remove_filter(bus, std::exchange(filter_, 0));
  if (g_dbus_connection_is_closed(bus) == 0) {
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
  }
  connection_.reset();
}

void UPowerPowerReport::onClosed(GDBusConnection* /*connection*/, gboolean /*remotePeerVanished*/,
                                 GError* /*error*/, gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  if (!watch->alive.expired()) watch->report->busClosed();
}

void UPowerPowerReport::busClosed() {
  disconnect();
  ownerKnown_ = false;
  owner_.clear();
  forgetDevices();
  reached(Reach::noSystemBus, "the system bus closed the connection");
  publish();
}

void UPowerPowerReport::ownerAppeared(const std::string& owner) {
  ownerKnown_ = true;
  if (owner != owner_) {
    // Another UPower (restarted): nothing of the one before holds.
    forgetDevices();
    owner_ = owner;
    readAll();
  }
  publish();
}

void UPowerPowerReport::ownerVanished() {
  // The watch says so too when the connection closes: that is the bus missing, not UPower.
  if (!connection_ || g_dbus_connection_is_closed(connection_.get()) != 0) return;
  ownerKnown_ = true;
  owner_.clear();
  forgetDevices();
  reached(Reach::noUPower, std::string("nothing owns ") + kBusName + " on the system bus");
  publish();
}

void UPowerPowerReport::forgetDevices() {
  ++generation_;
  callsUnderWay_ = 0;
  devices_.clear();
  listed_ = false;
  listFailed_ = false;
}

void UPowerPowerReport::readAll() {
  listFailed_ = false;
  ++callsUnderWay_;
  calls_.call(connection_.get(), kBusName, kObjectPath, kInterface, "EnumerateDevices", nullptr,
              G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE, kReportTimeoutMilliseconds,
              [this, generation = generation_](const GVariantPtr& reply, const GError* error) {
                devicesListed(generation, reply.get(),
                              error != nullptr && error->message != nullptr ? error->message : "");
              });
}

void UPowerPowerReport::devicesListed(unsigned generation, GVariant* reply,
                                      const std::string& error) {
  if (generation != generation_) return;
  --callsUnderWay_;
  if (reply == nullptr) {
    listFailed_ = true;
    reached(Reach::noUPower, error);
    publish();
    return;
  }
  reached(Reach::answered, {});
  // The list is UPower's answer; devices heard of meanwhile are in it (or were removed since)
  // and keep what was read of them.
  std::vector<Device> listed;
  GVariantIter* paths = nullptr;
  g_variant_get(reply, "(ao)", &paths);
  const char* path = nullptr;
  while (g_variant_iter_next(paths, "&o", &path) != 0) {
    if (!isReported(path)) continue;
    if (std::any_of(listed.begin(), listed.end(),
                    [&](const Device& d) { return d.path == path; })) {
      continue;
    }
    if (Device* known = find(path)) {
      listed.push_back(std::move(*known));
    } else {
      listed.push_back(Device{path, std::nullopt, 0});
      readDevice(listed.back());
    }
  }
  g_variant_iter_free(paths);
  devices_ = std::move(listed);
  listed_ = true;
  publish();
}

void UPowerPowerReport::readDevice(Device& device) {
  device.read = ++reads_;
  ++callsUnderWay_;
  calls_.call(connection_.get(), kBusName, device.path.c_str(), kPropertiesInterface, "GetAll",
              g_variant_new("(s)", kDeviceInterface), G_VARIANT_TYPE("(a{sv})"),
              G_DBUS_CALL_FLAGS_NONE, kReportTimeoutMilliseconds,
              [this, generation = generation_, path = device.path, read = device.read](
                  const GVariantPtr& reply, const GError* /*error*/) {
                deviceRead(generation, path, read, reply.get());
              });
}

void UPowerPowerReport::deviceRead(unsigned generation, const std::string& path, unsigned read,
                                   GVariant* reply) {
  if (generation != generation_) return;
  --callsUnderWay_;
  const auto device = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const Device& d) { return d.path == path; });
  // Only the device's latest read counts: it was asked after every change that came before it.
  if (device != devices_.end() && device->read == read) {
    if (reply != nullptr) {
      DeviceProperties properties;
      GVariantIter* values = nullptr;
      g_variant_get(reply, "(a{sv})", &values);
      const char* name = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(values, "{&sv}", &name, &value) != 0) {
        const GVariantPtr owned(value);
        assign(properties, name, value);
      }
      g_variant_iter_free(values);
      device->properties = std::move(properties);
    } else if (!device->properties) {
      // A device that went away since it was listed is simply not in the report; one read
      // before keeps what it said until UPower says it is gone.
      devices_.erase(device);
    }
  }
  publish();
}

UPowerPowerReport::Device* UPowerPowerReport::find(const std::string& path) {
  const auto device = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const Device& d) { return d.path == path; });
  return device != devices_.end() ? &*device : nullptr;
}

void UPowerPowerReport::onSignal(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                 const gchar* path, const gchar* /*interface*/, const gchar* member,
                                 GVariant* parameters, gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  if (watch->alive.expired()) return;
  UPowerPowerReport* self = watch->report;
  if (std::strcmp(member, "PropertiesChanged") == 0) {
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")) == 0) return;
    const GVariantPtr changed(g_variant_get_child_value(parameters, 1));
    const GVariantPtr invalidated(g_variant_get_child_value(parameters, 2));
    self->propertiesChanged(path, changed.get(), invalidated.get());
    return;
  }
  // UPower names the device by its object path; versions before 0.99 sent it as a string.
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)")) == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) == 0) {
    return;
  }
  const GVariantPtr device(g_variant_get_child_value(parameters, 0));
  const std::string devicePath = g_variant_get_string(device.get(), nullptr);
  if (std::strcmp(member, "DeviceAdded") == 0) {
    self->deviceAdded(devicePath);
  } else {
    self->deviceRemoved(devicePath);
  }
}

void UPowerPowerReport::deviceAdded(const std::string& path) {
  // Before the owner is known its whole list is still to be read.
  if (!isReported(path) || owner_.empty()) return;
  Device* device = find(path);
  if (device == nullptr) {
    devices_.push_back(Device{path, std::nullopt, 0});
    device = &devices_.back();
  }
  readDevice(*device);
  publish();
}

void UPowerPowerReport::deviceRemoved(const std::string& path) {
  std::erase_if(devices_, [&](const Device& d) { return d.path == path; });
  publish();
}

void UPowerPowerReport::propertiesChanged(const std::string& path, GVariant* changed,
                                          GVariant* invalidated) {
  if (!isReported(path) || owner_.empty()) return;
  Device* device = find(path);
  if (device == nullptr) {
    // A device UPower has not announced to this connection: read it whole.
    devices_.push_back(Device{path, std::nullopt, 0});
    readDevice(devices_.back());
    publish();
    return;
  }
  // Its first read is still under way and answers with this change in it: UPower answers after
  // the signals it sent before.
  if (!device->properties) return;
  GVariantIter values;
  g_variant_iter_init(&values, changed);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&values, "{&sv}", &name, &value) != 0) {
    const GVariantPtr owned(value);
    assign(*device->properties, name, value);
  }
  // Properties said to have changed without their values are read again, the whole device at
  // once.
  bool readAgain = false;
  GVariantIter names;
  g_variant_iter_init(&names, invalidated);
  while (!readAgain && g_variant_iter_next(&names, "&s", &name) != 0) readAgain = isUsed(name);
  if (readAgain) readDevice(*device);
  publish();
}

gboolean UPowerPowerReport::onRetry(gpointer self) {
  static_cast<UPowerPowerReport*>(self)->tryAgain();
  return G_SOURCE_REMOVE;
}

void UPowerPowerReport::tryAgain() {
  GlibSource done;
  {
    const std::lock_guard lock(mutex_);
    done = std::move(retry_);
  }
  if (!connection_) {
    connect();
  } else if (!owner_.empty() && listFailed_ && callsUnderWay_ == 0) {
    readAll();
  }
  publish();
}

void UPowerPowerReport::publish() {
  std::optional<PowerSourceList> sources;
  if (connection_ && listed_) {
    sources.emplace();
    for (const Device& device : devices_) {
      if (auto source = sourceOf(device)) sources->push_back(std::move(*source));
    }
  }
  const bool underWay = connecting_ || (connection_ && !ownerKnown_) || callsUnderWay_ > 0;
  const bool broken =
      (!connection_ && !connecting_) || (!owner_.empty() && listFailed_ && callsUnderWay_ == 0);
  {
    const std::lock_guard lock(mutex_);
    published_ = std::move(sources);
    retryWanted_ = broken;
    settled_ = !underWay && !retry_;
  }
  settledChanged_.notify_all();
}

void UPowerPowerReport::reached(Reach reach, const std::string& error) {
  const Reach before = std::exchange(reach_, reach);
  if (reach == before) return;
  switch (reach) {
    case Reach::noSystemBus:
      log_.info(
          "No system bus: the headset's battery cannot be read, so there is no battery row "
          "or low-battery warning (%{public}s)",
          error);
      break;
    case Reach::noUPower:
      log_.info(
          "No UPower: the headset's battery cannot be read, so there is no battery row or "
          "low-battery warning (%{public}s)",
          error);
      break;
    case Reach::answered:
      // Said only when it was missing: a UPower there from the start is not news.
      if (before != Reach::notYetAsked) {
        log_.info("UPower connected: the headset's battery is read");
      }
      break;
    case Reach::notYetAsked:
      break;
  }
}

std::optional<PowerReport> UPowerPowerReport::report() {
  return report(std::chrono::milliseconds(kReportTimeoutMilliseconds));
}

std::optional<PowerReport> UPowerPowerReport::report(std::chrono::milliseconds limit,
                                                     bool* answered) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  if (retryWanted_ && !retry_) {
    retryWanted_ = false;
    settled_ = false;
    retry_ = GlibSource::idle(&UPowerPowerReport::onRetry, this, context_.get());
  }
  if (std::this_thread::get_id() == makingThread_) {
    if (!settled_) {
      // Wakes the context at the deadline, should nothing else.
      const GlibSource deadlineWake = GlibSource::timeout(
          static_cast<guint>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0)),
          [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, context_.get());
      while (!settled_ && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        g_main_context_iteration(context_.get(), TRUE);
        lock.lock();
      }
    }
  } else {
    settledChanged_.wait_until(lock, deadline, [this] { return settled_; });
  }
  if (answered != nullptr) *answered = settled_;
  if (!published_) return std::nullopt;
  return PowerReport(*published_);
}

GDBusMessage* UPowerPowerReport::onMessage(GDBusConnection* /*connection*/, GDBusMessage* message,
                                           gboolean incoming, gpointer counter) {
  // Runs on GDBus's worker thread.
  if (incoming == 0) (*static_cast<MessageCounter*>(counter))->fetch_add(1);
  return message;
}

}  // namespace hushwick::linux_platform
