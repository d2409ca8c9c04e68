// SPDX-License-Identifier: MIT
#include "linux/system/blocking_pause.h"

#include <glib.h>

#include <cmath>

namespace hushwick::linux_platform {

void BlockingPause::pause(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return;
  // Never more than a second: the callers' waits are short by design, and the main thread must
  // not be held for long whatever they pass.
  const double bounded = seconds > 1.0 ? 1.0 : seconds;
  g_usleep(static_cast<gulong>(std::llround(bounded * 1e6)));
}

}  // namespace hushwick::linux_platform
