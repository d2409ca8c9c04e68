// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace hushwick {

// Work off the main thread: a concurrent queue of the utility service class, for blocking work
// whose result nobody waits for (running a tool and parsing its output).
class BackgroundExecutor {
 public:
  virtual ~BackgroundExecutor() = default;

  // Runs `work` soon on some background thread and returns at once, without waiting for it.
  // Items are neither serialised nor coalesced: several may run at the same time and finish in
  // any order. The work owns copies of everything it uses, touches no program state, and hands
  // its result back to the main thread with MainQueue::async.
  virtual void submit(std::function<void()> work) = 0;
};

}  // namespace hushwick
