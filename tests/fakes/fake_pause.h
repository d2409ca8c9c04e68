// SPDX-License-Identifier: MIT
#pragma once

#include "fakes/fake_main_queue.h"
#include "platform/pause.h"

namespace hushwick::fakes {

// A pause that passes in virtual time: what the world does meanwhile is lined up on the queue
// and runs as the pause advances it. `count` is how many pauses were taken.
class VirtualPause final : public Pause {
 public:
  explicit VirtualPause(FakeMainQueue& queue) : queue_(queue) {}
  void pause(double seconds) override {
    ++count;
    queue_.advance(seconds);
  }
  int count = 0;

 private:
  FakeMainQueue& queue_;
};

}  // namespace hushwick::fakes
