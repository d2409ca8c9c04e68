// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <utility>

namespace hushwick {

// Lets callbacks that outlive an object find out that it is gone. The object owns one token;
// anything queued for later (a listener, a timer action, a deferred mute, a completion) holds
// a watch on it and does nothing once the token has been destroyed. Main thread only: the check
// and the use happen on the same thread, so nothing can vanish in between.
class LifetimeToken {
 public:
  LifetimeToken() : alive_(std::make_shared<char>(0)) {}
  LifetimeToken(const LifetimeToken&) = delete;
  LifetimeToken& operator=(const LifetimeToken&) = delete;

  [[nodiscard]] std::weak_ptr<const void> watch() const { return alive_; }

 private:
  std::shared_ptr<const char> alive_;
};

// Wraps `action(self, args...)` so that it runs only while `self` (watched through its token)
// still exists.
template <class Self, class Action>
auto weakly(Self* self, const LifetimeToken& token, Action action) {
  return [self, watch = token.watch(), action = std::move(action)](auto&&... args) {
    if (watch.expired()) return;
    action(self, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace hushwick
