// SPDX-License-Identifier: MIT
#pragma once

namespace hushwick {

// A short wait of the calling thread during which nothing else of the program runs: the main
// loop is not entered, so no timer, listener or hand-over can reach state the waiting caller is
// in the middle of using. Only for waits that are both short and worth their cost (another
// process is known to be about to answer differently).
class Pause {
 public:
  virtual ~Pause() = default;
  virtual void pause(double seconds) = 0;
};

}  // namespace hushwick
