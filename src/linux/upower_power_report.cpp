#include "linux/upower_power_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "headset/pmset_power_report.h"

namespace hushwick::linux_platform {

namespace {

constexpr const char* kLogCategory = "battery";

// UPower's device kinds and states.
constexpr guint32 kTypeLinePower = 1;
constexpr guint32 kStateCharging = 1;
constexpr guint32 kStateDischarging = 2;
constexpr guint32 kStateFullyCharged = 4;
constexpr guint32 kStatePendingCharge = 5;

constexpr std::string_view kDisplayDeviceSuffix = "/DisplayDevice";

// The time left before `deadline` (monotonic microseconds) as a call timeout. At least 1 ms:
// -1 would mean GDBus's own 25-second default.
gint timeoutUntil(gint64 deadline) {
  const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
  return static_cast<gint>(
      std::clamp<gint64>(left, 1, UPowerPowerReport::kReportTimeoutMilliseconds));
}

GVariantPtr callUPower(GDBusConnection* bus, const char* objectPath, const char* interface,
                       const char* method, GVariant* parameters, const char* replyType,
                       gint64 deadline) {
  return GVariantPtr(g_dbus_connection_call_sync(
      bus, UPowerPowerReport::kBusName, objectPath, interface, method, parameters,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutUntil(deadline), nullptr, nullptr));
}

bool lookupBool(GVariant* properties, const char* name) {
  const GVariantPtr value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_BOOLEAN));
  return value && g_variant_get_boolean(value.get()) != 0;
}

guint32 lookupUint32(GVariant* properties, const char* name) {
  const GVariantPtr value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_UINT32));
  return value ? g_variant_get_uint32(value.get()) : 0;
}

double lookupDouble(GVariant* properties, const char* name) {
  const GVariantPtr value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_DOUBLE));
  return value ? g_variant_get_double(value.get()) : 0.0;
}

std::string lookupString(GVariant* properties, const char* name) {
  const GVariantPtr value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_STRING));
  return value ? g_variant_get_string(value.get(), nullptr) : "";
}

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
std::string deviceName(GVariant* properties, std::string_view objectPath) {
  const std::string model = lookupString(properties, "Model");
  const std::string vendor = lookupString(properties, "Vendor");
  std::string name;
  if (!vendor.empty() && model.find(vendor) == std::string::npos) {
    name = model.empty() ? vendor : vendor + " " + model;
  } else {
    name = model;
  }
  if (name.empty()) name = lookupString(properties, "NativePath");
  if (name.empty()) name = std::string(objectPath.substr(objectPath.rfind('/') + 1));
  return name;
}

// The source of one device, or none when the report leaves it out.
std::optional<PowerSource> deviceSource(std::string_view objectPath, GVariant* properties) {
  // A property UPower leaves out counts as its default: absent, unknown kind and state, 0 %.
  const bool present = lookupBool(properties, "IsPresent");
  const guint32 type = lookupUint32(properties, "Type");
  const double percentage = lookupDouble(properties, "Percentage");
  const guint32 state = lookupUint32(properties, "State");
  if (!present || type == kTypeLinePower || !std::isfinite(percentage)) return std::nullopt;
  return PowerSource{deviceName(properties, objectPath),
                     static_cast<std::int64_t>(std::llround(percentage)), sourceState(state)};
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

UPowerPowerReport::UPowerPowerReport(LogSink& logSink)
    : log_(logSink, kBundleIdentifier, kLogCategory) {}

UPowerPowerReport::~UPowerPowerReport() = default;

GObjectRef<GDBusConnection> UPowerPowerReport::systemBus(std::string& error) {
  // Held while connecting: reports that start meanwhile wait for this connection instead of
  // making their own.
  const std::lock_guard lock(mutex_);
  if (connection_ && g_dbus_connection_is_closed(connection_.get()) == 0) return connection_;
  connection_.reset();
  // Our own connection rather than the process's shared one: that one ends the program when the
  // bus goes away, and this one is simply made again on the next report.
  GErrorSlot failure;
  const GCharPtr address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, failure.out()));
  if (!address) {
    error = failure.message();
    return {};
  }
  connection_ = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, failure.out()));
  if (!connection_) error = failure.message();
  return connection_;
}

void UPowerPowerReport::reached(Reach reach, const std::string& error) {
  // Reports run on several threads at once: the state they find is compared and changed under
  // the lock, so that one change is said once.
  const std::lock_guard lock(mutex_);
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
  const gint64 deadline =
      g_get_monotonic_time() + static_cast<gint64>(kReportTimeoutMilliseconds) * 1000;
  std::string error;
  const GObjectRef<GDBusConnection> bus = systemBus(error);
  if (!bus) {
    reached(Reach::noSystemBus, error);
    return std::nullopt;
  }

  GErrorSlot failure;
  const GVariantPtr devices(
      g_dbus_connection_call_sync(bus.get(), kBusName, kObjectPath, kInterface, "EnumerateDevices",
                                  nullptr, G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE,
                                  timeoutUntil(deadline), nullptr, failure.out()));
  if (!devices) {
    // A bus that closed under the call is the bus missing, not UPower.
    reached(g_dbus_connection_is_closed(bus.get()) != 0 ? Reach::noSystemBus : Reach::noUPower,
            failure.message());
    return std::nullopt;
  }
  reached(Reach::answered, {});

  PowerSourceList sources;
  GVariantIter* paths = nullptr;
  g_variant_get(devices.get(), "(ao)", &paths);
  const char* path = nullptr;
  while (g_variant_iter_next(paths, "&o", &path) != 0) {
    if (endsWith(path, kDisplayDeviceSuffix)) continue;
    if (g_get_monotonic_time() >= deadline) break;
    // A device that went away since it was listed is simply not in the report.
    const GVariantPtr reply =
        callUPower(bus.get(), path, "org.freedesktop.DBus.Properties", "GetAll",
                   g_variant_new("(s)", kDeviceInterface), "(a{sv})", deadline);
    if (!reply) continue;
    const GVariantPtr properties(g_variant_get_child_value(reply.get(), 0));
    if (auto source = deviceSource(path, properties.get())) sources.push_back(std::move(*source));
  }
  g_variant_iter_free(paths);
  return PowerReport(std::move(sources));
}

std::unique_ptr<PowerReportSource> makePowerReportSource(ProcessLauncher& launcher,
                                                         LogSink& logSink) {
  std::error_code ignored;
  if (std::filesystem::exists(PmsetPowerReport::kExecutable, ignored)) {
    return std::make_unique<PmsetPowerReport>(launcher);
  }
  return std::make_unique<UPowerPowerReport>(logSink);
}

}  // namespace hushwick::linux_platform
