// SPDX-License-Identifier: MIT
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <memory>

#include "linux/atspi/atspi_glue.h"

namespace hushwick::linux_platform {

// One message sent without waiting: its reply is waited for when it is needed, and a call
// dropped before that is cancelled. Counted in `inFlight` from sending until then; the count is
// shared, since a call may outlive the adapter inside a handle the caller keeps.
class AtspiPendingCall {
 public:
  AtspiPendingCall() = default;
  // Adopts the reference dbus_connection_send_with_reply handed out.
  AtspiPendingCall(DBusPendingCall* pending, std::shared_ptr<std::size_t> inFlight);
  AtspiPendingCall(AtspiPendingCall&& other) noexcept = default;
  AtspiPendingCall& operator=(AtspiPendingCall&& other) noexcept;
  AtspiPendingCall(const AtspiPendingCall&) = delete;
  AtspiPendingCall& operator=(const AtspiPendingCall&) = delete;
  ~AtspiPendingCall();

  explicit operator bool() const { return pending_ != nullptr; }

  // Blocks until the reply (an error reply when the timeout passed); null for an empty call.
  DBusMessagePtr wait();

 private:
  void drop();
  void release();

  DBusPendingCallPtr pending_;
  std::shared_ptr<std::size_t> inFlight_;
};

}  // namespace hushwick::linux_platform
