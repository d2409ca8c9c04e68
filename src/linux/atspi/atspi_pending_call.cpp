// SPDX-License-Identifier: MIT
#include "linux/atspi/atspi_pending_call.h"

#include <utility>

namespace hushwick::linux_platform {

AtspiPendingCall::AtspiPendingCall(DBusPendingCall* pending, std::shared_ptr<std::size_t> inFlight)
    : pending_(pending), inFlight_(std::move(inFlight)) {
  ++*inFlight_;
}

AtspiPendingCall& AtspiPendingCall::operator=(AtspiPendingCall&& other) noexcept {
  if (this != &other) {
    drop();
    pending_ = std::move(other.pending_);
    inFlight_ = std::move(other.inFlight_);
  }
  return *this;
}

AtspiPendingCall::~AtspiPendingCall() { drop(); }

DBusMessagePtr AtspiPendingCall::wait() {
  if (!pending_) return {};
  dbus_pending_call_block(pending_.get());
  DBusMessagePtr reply(dbus_pending_call_steal_reply(pending_.get()));
  release();
  return reply;
}

void AtspiPendingCall::drop() {
  if (!pending_) return;
  dbus_pending_call_cancel(pending_.get());
  release();
}

void AtspiPendingCall::release() {
  pending_.reset();
  --*inFlight_;
}

}  // namespace hushwick::linux_platform
