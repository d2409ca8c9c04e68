// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace hushwick {

// A thread of its own for work that may wait long on another process (Teams answering its
// accessibility messages), so that the main thread never does. Items run one at a time, in the
// order they were submitted, and nothing else runs there: what they share needs no lock as long
// as only they touch it.
class WorkerThread {
 public:
  virtual ~WorkerThread() = default;

  // Runs `work` on the worker after the items submitted before it, and returns at once. The work
  // owns copies of what it uses of program state and hands its result back to the main thread
  // with MainQueue::async. Main thread only.
  virtual void submit(std::function<void()> work) = 0;
};

}  // namespace hushwick
