// SPDX-License-Identifier: MIT
#pragma once

#include "platform/pause.h"

namespace hushwick::linux_platform {

// Sleeps the calling thread without running the GLib main loop: no timer, listener or hand-over
// of the program runs meanwhile, so nothing can reach the state of the caller that waits.
class BlockingPause final : public Pause {
 public:
  void pause(double seconds) override;
};

}  // namespace hushwick::linux_platform
