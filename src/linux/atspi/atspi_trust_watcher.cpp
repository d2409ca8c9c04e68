#include "linux/atspi/atspi_trust_watcher.h"

#include <glib-unix.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "linux/atspi/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

using namespace atspi_wire;

constexpr const char* kLogCategory = "accessibility";
// The launcher is a local service that answers at once.
constexpr int kLauncherTimeoutMilliseconds = 1000;
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.a11y.Bus'";
constexpr const char* kSwitchRule =
    "type='signal',sender='org.a11y.Bus',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path='/org/a11y/bus',arg0='org.a11y.Status'";

// Each libdbus watch and timeout is a GLib source on the watcher's context, owned by the watch
// or timeout itself (as its data): libdbus drops the source whenever it removes or replaces one.
void deleteSource(void* source) { delete static_cast<GlibSource*>(source); }

gboolean onWatchReady(gint /*fd*/, GIOCondition condition, gpointer watch) {
  unsigned flags = 0;
  if ((condition & G_IO_IN) != 0) flags |= DBUS_WATCH_READABLE;
  if ((condition & G_IO_OUT) != 0) flags |= DBUS_WATCH_WRITABLE;
  if ((condition & G_IO_HUP) != 0) flags |= DBUS_WATCH_HANGUP;
  if ((condition & G_IO_ERR) != 0) flags |= DBUS_WATCH_ERROR;
  // May remove the watch, and with it this source, which then never runs again.
  dbus_watch_handle(static_cast<DBusWatch*>(watch), flags);
  return G_SOURCE_CONTINUE;
}

dbus_bool_t addWatch(DBusWatch* watch, void* context) {
  if (dbus_watch_get_enabled(watch) == 0) return TRUE;
  const unsigned flags = dbus_watch_get_flags(watch);
  unsigned condition = G_IO_HUP | G_IO_ERR;
  if ((flags & DBUS_WATCH_READABLE) != 0) condition |= G_IO_IN;
  if ((flags & DBUS_WATCH_WRITABLE) != 0) condition |= G_IO_OUT;
  GSource* source =
      g_unix_fd_source_new(dbus_watch_get_unix_fd(watch), static_cast<GIOCondition>(condition));
  dbus_watch_set_data(watch,
                      new GlibSource(GlibSource::attach(source, G_SOURCE_FUNC(onWatchReady), watch,
                                                        static_cast<GMainContext*>(context))),
                      &deleteSource);
  return TRUE;
}

void removeWatch(DBusWatch* watch, void* /*context*/) {
  dbus_watch_set_data(watch, nullptr, nullptr);
}

void toggleWatch(DBusWatch* watch, void* context) {
  removeWatch(watch, context);
  addWatch(watch, context);
}

gboolean onTimeoutDue(gpointer timeout) {
  dbus_timeout_handle(static_cast<DBusTimeout*>(timeout));
  return G_SOURCE_CONTINUE;
}

dbus_bool_t addTimeout(DBusTimeout* timeout, void* context) {
  if (dbus_timeout_get_enabled(timeout) == 0) return TRUE;
  dbus_timeout_set_data(timeout,
                        new GlibSource(GlibSource::timeout(
                            static_cast<guint>(dbus_timeout_get_interval(timeout)), &onTimeoutDue,
                            timeout, static_cast<GMainContext*>(context))),
                        &deleteSource);
  return TRUE;
}

void removeTimeout(DBusTimeout* timeout, void* /*context*/) {
  dbus_timeout_set_data(timeout, nullptr, nullptr);
}

void toggleTimeout(DBusTimeout* timeout, void* context) {
  removeTimeout(timeout, context);
  addTimeout(timeout, context);
}

// What a PropertiesChanged signal says of IsEnabled: its new value, or that it changed without
// one (invalidated).
struct SwitchChange {
  std::optional<bool> value;
  bool invalidated = false;
};

SwitchChange switchChangeOf(DBusMessage* signal) {
  SwitchChange change;
  DBusMessageIter iter;
  DBusMessageIter list;
  const char* text = nullptr;
  if (dbus_message_has_signature(signal, "sa{sv}as") == 0 ||
      dbus_message_iter_init(signal, &iter) == 0) {
    return change;
  }
  dbus_message_iter_get_basic(&iter, &text);
  if (std::strcmp(text, kStatusInterface) != 0) return change;
  dbus_message_iter_next(&iter);
  for (dbus_message_iter_recurse(&iter, &list);
       dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&list)) {
    DBusMessageIter entry;
    DBusMessageIter value;
    dbus_message_iter_recurse(&list, &entry);
    dbus_message_iter_get_basic(&entry, &text);
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &value);
    if (std::strcmp(text, kIsEnabled) == 0 &&
        dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_BOOLEAN) {
      dbus_bool_t enabled = FALSE;
      dbus_message_iter_get_basic(&value, &enabled);
      change.value = enabled != 0;
      return change;
    }
  }
  dbus_message_iter_next(&iter);
  for (dbus_message_iter_recurse(&iter, &list);
       dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
    dbus_message_iter_get_basic(&list, &text);
    if (std::strcmp(text, kIsEnabled) == 0) change.invalidated = true;
  }
  return change;
}

std::string errorNameOf(DBusMessage* reply) {
  const char* name = reply != nullptr ? dbus_message_get_error_name(reply) : nullptr;
  return name != nullptr ? name : "an answer that is not a boolean";
}

}  // namespace

AtspiTrustWatcher::AtspiTrustWatcher(LogSink& logSink, const std::string& busAddress)
    : log_(logSink, kBundleIdentifier, kLogCategory),
      context_(g_main_context_ref_thread_default()) {
  connect(busAddress);
}

AtspiTrustWatcher::~AtspiTrustWatcher() {
  // The answers awaited are cancelled (members, in declaration order) and libdbus is told to
  // call nothing of ours any more before the connection closes: closing reports its end.
  if (!connection_) return;
  read_.reset();
  ownerQuery_.reset();
  DBusConnection* bus = connection_.get();
  dbus_connection_remove_filter(bus, &AtspiTrustWatcher::onMessage, this);
  dbus_connection_set_dispatch_status_function(bus, nullptr, nullptr, nullptr);
  dbus_connection_set_watch_functions(bus, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_set_timeout_functions(bus, nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string AtspiTrustWatcher::sessionBusAddress() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return address;
  }
  // Where a systemd user session keeps its bus, as libdbus and GDBus also look.
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::string socket = std::string(runtime) + "/bus";
    std::error_code ignored;
    if (std::filesystem::is_socket(socket, ignored)) {
      const FreeablePtr<char, dbus_free> escaped(dbus_address_escape_value(socket.c_str()));
      if (escaped) return std::string("unix:path=") + escaped.get();
    }
  }
  return {};
}

void AtspiTrustWatcher::connect(const std::string& busAddress) {
  // Connecting to a local socket does not wait on the bus: authentication and everything after
  // it are carried out by the main loop.
  DBusErrorSlot error;
  if (!busAddress.empty()) {
    connection_.reset(dbus_connection_open_private(busAddress.c_str(), error.get()));
  }
  if (!connection_) {
    store(Heard::noBus, error ? error.get()->message : "no address");
    return;
  }
  DBusConnection* bus = connection_.get();
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  if (dbus_connection_set_watch_functions(bus, &addWatch, &removeWatch, &toggleWatch,
                                          context_.get(), nullptr) == 0 ||
      dbus_connection_set_timeout_functions(bus, &addTimeout, &removeTimeout, &toggleTimeout,
                                            context_.get(), nullptr) == 0 ||
      dbus_connection_add_filter(bus, &AtspiTrustWatcher::onMessage, this, nullptr) == 0) {
    dbus_connection_set_watch_functions(bus, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_timeout_functions(bus, nullptr, nullptr, nullptr, nullptr, nullptr);
    connection_.reset();
    store(Heard::noBus, "out of memory");
    return;
  }
  dbus_connection_set_dispatch_status_function(bus, &AtspiTrustWatcher::onDispatchStatus, this,
                                               nullptr);
  // A bus client's first message is Hello. Its answer (our unique name) is not needed, and the
  // bus takes a client's messages in order, so the rest follows at once rather than after it.
  dbus_connection_send(
      bus, methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello").get(),
      nullptr);
  // Without an error to fill, neither waits for the bus to confirm. Subscribed before the
  // owner is asked, so that no change between the two is missed.
  dbus_bus_add_match(bus, kOwnerRule, nullptr);
  dbus_bus_add_match(bus, kSwitchRule, nullptr);
  askOwner();
}

void AtspiTrustWatcher::askOwner() {
  DBusMessagePtr query =
      methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
  const char* name = kStatusBusName;
  if (query &&
      dbus_message_append_args(query.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) == 0) {
    query.reset();
  }
  ownerQuery_ = send(std::move(query), &AtspiTrustWatcher::onOwner);
}

AtspiTrustWatcher::AwaitedCall AtspiTrustWatcher::send(DBusMessagePtr call,
                                                       DBusPendingCallNotifyFunction notify) {
  DBusPendingCall* pending = nullptr;
  // A closed connection sends nothing and gives no pending call; its end is reported anyway.
  if (!call ||
      dbus_connection_send_with_reply(connection_.get(), call.get(), &pending,
                                      kLauncherTimeoutMilliseconds) == 0 ||
      pending == nullptr) {
    return {};
  }
  AwaitedCall awaited(pending);
  // Delivered from the main loop, never before this returns; cancelled when the watcher goes.
  dbus_pending_call_set_notify(pending, notify, this, nullptr);
  return awaited;
}

void AtspiTrustWatcher::onOwner(DBusPendingCall* pending, void* self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  // Answered: there is nothing left to cancel.
  const DBusPendingCallPtr answered(watcher->ownerQuery_.release());
  const DBusMessagePtr reply(dbus_pending_call_steal_reply(pending));
  // Not started on our account: a session without the launcher has no accessibility.
  if (const auto owner = stringReply(reply.get()); owner && !owner->empty()) {
    watcher->appeared(*owner);
    return;
  }
  // No answer in time says nothing of the launcher (a busy bus, or a main loop that started
  // late): asked again, a few times, since a launcher already running announces nothing more.
  const char* error = reply ? dbus_message_get_error_name(reply.get()) : nullptr;
  const bool unanswered =
      !reply || (error != nullptr && (std::strcmp(error, DBUS_ERROR_NO_REPLY) == 0 ||
                                      std::strcmp(error, DBUS_ERROR_TIMEOUT) == 0 ||
                                      std::strcmp(error, DBUS_ERROR_TIMED_OUT) == 0));
  if (unanswered && watcher->owner_.empty() && watcher->ownerAsksUnanswered_++ < 3) {
    watcher->askOwner();
    return;
  }
  if (watcher->owner_.empty()) watcher->store(Heard::noLauncher);
}

DBusHandlerResult AtspiTrustWatcher::onMessage(DBusConnection* /*connection*/, DBusMessage* message,
                                               void* self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected") != 0) {
    watcher->owner_.clear();
    watcher->read_.reset();
    watcher->store(Heard::noBus, "the bus closed the connection");
  } else if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") != 0 &&
             dbus_message_has_sender(message, DBUS_SERVICE_DBUS) != 0) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                              DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) != 0 &&
        std::strcmp(name, kStatusBusName) == 0) {
      if (*after != '\0') {
        watcher->appeared(after);
      } else {
        watcher->owner_.clear();
        watcher->read_.reset();
        watcher->store(Heard::noLauncher);
      }
    }
  } else if (dbus_message_is_signal(message, kPropertiesInterface, "PropertiesChanged") != 0 &&
             !watcher->owner_.empty() &&
             dbus_message_has_sender(message, watcher->owner_.c_str()) != 0 &&
             dbus_message_has_path(message, kStatusObjectPath) != 0) {
    const SwitchChange change = switchChangeOf(message);
    if (change.value) {
      watcher->store(*change.value ? Heard::on : Heard::off);
    } else if (change.invalidated) {
      // Announced without its value: asked once.
      watcher->read();
    }
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void AtspiTrustWatcher::appeared(std::string owner) {
  owner_ = std::move(owner);
  read();
  if (enableWanted_) sendEnable();
}

void AtspiTrustWatcher::read() {
  DBusMessagePtr call =
      propertyGet(kStatusBusName, kStatusObjectPath, kStatusInterface, kIsEnabled);
  if (call) dbus_message_set_auto_start(call.get(), FALSE);
  // A question still awaited is superseded: only the newest answer counts.
  read_ = send(std::move(call), &AtspiTrustWatcher::onRead);
}

void AtspiTrustWatcher::onRead(DBusPendingCall* pending, void* self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  const DBusPendingCallPtr answered(watcher->read_.release());
  const DBusMessagePtr reply(dbus_pending_call_steal_reply(pending));
  // A launcher that does not answer counts as no accessibility.
  if (const auto enabled = booleanPropertyReply(reply.get())) {
    watcher->store(*enabled ? Heard::on : Heard::off);
  } else {
    watcher->store(Heard::unanswered, errorNameOf(reply.get()));
  }
}

void AtspiTrustWatcher::enable() {
  // Before the launcher is known to be there, the wish waits for it.
  enableWanted_ = true;
  if (!owner_.empty()) sendEnable();
}

void AtspiTrustWatcher::sendEnable() {
  enableWanted_ = false;
  DBusMessagePtr call =
      booleanPropertySet(kStatusBusName, kStatusObjectPath, kStatusInterface, kIsEnabled, true);
  if (!call) return;
  // No answer is awaited: the launcher announces the new value.
  dbus_message_set_no_reply(call.get(), TRUE);
  dbus_message_set_auto_start(call.get(), FALSE);
  dbus_connection_send(connection_.get(), call.get(), nullptr);
}

void AtspiTrustWatcher::onDispatchStatus(DBusConnection* /*connection*/, DBusDispatchStatus status,
                                         void* self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  // libdbus must not be re-entered from here: what arrived is dispatched from the main loop.
  if (status == DBUS_DISPATCH_DATA_REMAINS && !watcher->dispatch_) {
    watcher->dispatch_ =
        GlibSource::idle(&AtspiTrustWatcher::onDispatch, watcher, watcher->context_.get());
  }
}

gboolean AtspiTrustWatcher::onDispatch(gpointer self) {
  auto* watcher = static_cast<AtspiTrustWatcher*>(self);
  // One message per iteration, so that a burst never holds the main loop.
  if (dbus_connection_dispatch(watcher->connection_.get()) == DBUS_DISPATCH_DATA_REMAINS) {
    return G_SOURCE_CONTINUE;
  }
  watcher->dispatch_.reset();
  return G_SOURCE_REMOVE;
}

void AtspiTrustWatcher::store(Heard heard, const std::string& reason) {
  const Heard before = std::exchange(heard_, heard);
  if (heard != before) {
    switch (heard) {
      case Heard::noBus:
        log_.info("No session bus (%{public}s): Teams cannot be reached", reason);
        break;
      case Heard::noLauncher:
        log_.info("No accessibility bus: Teams cannot be reached");
        break;
      case Heard::unanswered:
        log_.info(
            "The accessibility bus launcher does not answer (%{public}s): Teams cannot be "
            "reached",
            reason);
        break;
      case Heard::off:
        log_.info(
            "Accessibility is off: Teams cannot be reached until it is switched on (\"Grant "
            "Accessibility…\")");
        break;
      case Heard::on:
        // Said only after one of the lines above: a desktop with the switch on is the norm.
        if (before != Heard::nothing) log_.info("Accessibility is on");
        break;
      case Heard::nothing:
        break;
    }
  }
  const bool enabled = heard == Heard::on;
  if (enabled_.exchange(enabled, std::memory_order_acq_rel) == enabled) return;
  if (listener_) listener_();
}

}  // namespace hushwick::linux_platform
