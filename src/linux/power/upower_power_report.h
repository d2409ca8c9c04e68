// SPDX-License-Identifier: MIT
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/system/gio_calls.h"
#include "linux/system/glib_glue.h"
#include "platform/lifetime.h"
#include "platform/logger.h"
#include "platform/power_report.h"

namespace hushwick::linux_platform {

// The power-source report made from what UPower (`org.freedesktop.UPower` on the system bus)
// knows, as data: one source per present device other than the computer's own supply (line
// power and the combined display device are left out), in UPower's order. The name is the
// device's model, with its vendor in front when the model does not already name it, exactly as
// UPower gives them; the percentage is rounded to a whole number; the state is UPower's.
//
// UPower is followed rather than asked at each report: over a system-bus connection of its own,
// driven by the GLib main context of the thread that made it, the report subscribes to UPower's
// DeviceAdded and DeviceRemoved, to its devices' PropertiesChanged and to the owner of its name;
// it reads every device once UPower is there (EnumerateDevices, then GetAll of each), again
// after UPower restarts, and a device alone when it is added, when a change names properties
// without their values, or when a device it was never told of changes. A report is then
// answered from what was last heard, without a message, from any thread.
//
// No report (nullopt) when the system bus or UPower is not there, or did not answer its read.
// Either going missing is logged once, with what it costs, and so is its coming back. A report
// that finds the bus missing, or UPower there but unread, has the making thread try again.
//
// A report made while a read is under way (the first ones, at start-up) waits for it, at most
// kReportTimeoutMilliseconds: on a background thread it blocks until the making thread's main
// loop has brought the answer; on the making thread (the check, tests) it runs that context
// itself meanwhile, since nothing else would. The program reads only on background threads.
class UPowerPowerReport final : public PowerReportSource {
 public:
  static constexpr const char* kBusName = "org.freedesktop.UPower";
  static constexpr const char* kObjectPath = "/org/freedesktop/UPower";
  static constexpr const char* kInterface = "org.freedesktop.UPower";
  static constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";
  // Where UPower puts its devices' objects.
  static constexpr const char* kDevicesPath = "/org/freedesktop/UPower/devices";
  static constexpr int kReportTimeoutMilliseconds = 5000;

  // Logs to `logSink`, which must outlive the report and every call of it. Starts connecting
  // at once, on the calling thread's main context.
  explicit UPowerPowerReport(LogSink& logSink);
  ~UPowerPowerReport() override;
  UPowerPowerReport(const UPowerPowerReport&) = delete;
  UPowerPowerReport& operator=(const UPowerPowerReport&) = delete;

  std::optional<PowerReport> report() override;
  // The same, waiting at most `limit` for a read under way. `answered`, when given, tells
  // whether what is returned is UPower's answer (or its absence) rather than the limit's.
  std::optional<PowerReport> report(std::chrono::milliseconds limit, bool* answered = nullptr);

  // Every message sent on the report's bus connections so far (its reads and the bus's
  // subscriptions alike, after the connection's own greeting), from any thread.
  [[nodiscard]] std::uint64_t messagesSent() const { return sent_->load(); }

 private:
  // What was last found of the bus and UPower: logged when it changes.
  enum class Reach { notYetAsked, answered, noSystemBus, noUPower };

  // What UPower says of one device; a property it leaves out counts as its default: absent,
  // unknown kind and state, 0 %.
  struct DeviceProperties {
    bool present = false;
    guint32 type = 0;
    double percentage = 0.0;
    guint32 state = 0;
    std::string model;
    std::string vendor;
    std::string nativePath;
  };
  struct Device {
    std::string path;
    std::optional<DeviceProperties> properties;  // none until its first read is answered
    unsigned read = 0;                           // the read whose answer counts
  };

  using MainContextPtr = FreeablePtr<GMainContext, g_main_context_unref>;

  // Making thread only, from here to publish().
  void connect();
  void connected(GObjectRef<GDBusConnection> connection, const std::string& error);
  void disconnect();
  void busClosed();
  void ownerAppeared(const std::string& owner);
  void ownerVanished();
  void forgetDevices();
  void readAll();
  void devicesListed(unsigned generation, GVariant* reply, const std::string& error);
  void readDevice(Device& device);
  void deviceRead(unsigned generation, const std::string& path, unsigned read, GVariant* reply);
  void deviceAdded(const std::string& path);
  void deviceRemoved(const std::string& path);
  void propertiesChanged(const std::string& path, GVariant* changed, GVariant* invalidated);
  void tryAgain();
  Device* find(const std::string& path);
  // Takes in one property of a device; those the report does not use are left out.
  static void assign(DeviceProperties& properties, const char* name, GVariant* value);
  static std::optional<PowerSource> sourceOf(const Device& device);
  // Hands what is now known to report(): under the lock, waking readers that wait.
  void publish();
  void reached(Reach reach, const std::string& error);

  static void onClosed(GDBusConnection* connection, gboolean remotePeerVanished, GError* error,
                       gpointer data);
  static void onSignal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* member, GVariant* parameters,
                       gpointer data);
  static gboolean onRetry(gpointer self);
  static GDBusMessage* onMessage(GDBusConnection* connection, GDBusMessage* message,
                                 gboolean incoming, gpointer counter);

  Logger log_;
  MainContextPtr context_;
  std::thread::id makingThread_;
  std::shared_ptr<std::atomic<std::uint64_t>> sent_;

  // Making thread only.
  GObjectRef<GDBusConnection> connection_;
  bool connecting_ = false;
  std::vector<guint> subscriptions_;
  guint ownerWatch_ = 0;
  guint filter_ = 0;
  gulong closedHandler_ = 0;
  bool ownerKnown_ = false;  // whether the owner query or a change has told
  std::string owner_;        // UPower's unique name while it has one
  // Bumped whenever what was read belongs to a UPower that is gone: older answers are dropped.
  unsigned generation_ = 0;
  unsigned reads_ = 0;           // numbers device reads, so that only a device's latest counts
  unsigned callsUnderWay_ = 0;   // of this generation
  bool listed_ = false;          // devices_ is this UPower's list
  bool listFailed_ = false;      // UPower is there, but its devices could not be listed
  std::vector<Device> devices_;  // UPower's order
  Reach reach_ = Reach::notYetAsked;
  LifetimeToken lifetime_;

  std::mutex mutex_;
  std::condition_variable settledChanged_;
  std::optional<PowerSourceList> published_;  // guarded by mutex_
  bool settled_ = false;                      // guarded by mutex_: nothing under way
  bool retryWanted_ = false;                  // guarded by mutex_: a report should try again
  GlibSource retry_;                          // guarded by mutex_: the attempt asked for
  // Last: the calls under way are cancelled first, their completions dropped unrun.
  GioCalls calls_;
};

}  // namespace hushwick::linux_platform
