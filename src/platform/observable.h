// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace hushwick {

// Ends a subscription when dropped. Move-only; a default-constructed token holds nothing.
class Cancellable {
 public:
  Cancellable() = default;
  explicit Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  Cancellable(Cancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Cancellable& operator=(Cancellable&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ~Cancellable() { cancel(); }

  void cancel() {
    if (auto fn = std::exchange(cancel_, nullptr)) fn();
  }

 private:
  std::function<void()> cancel_;
};

// The announcements of one observable object: "something is about to change", no payload.
// Subscribers run synchronously, in subscription order, on the thread that sends (the main
// thread). A subscriber may end its own or another subscription while an announcement runs.
class ObjectWillChangePublisher {
 public:
  ObjectWillChangePublisher() : state_(std::make_shared<State>()) {}
  ObjectWillChangePublisher(const ObjectWillChangePublisher&) = delete;
  ObjectWillChangePublisher& operator=(const ObjectWillChangePublisher&) = delete;

  [[nodiscard]] Cancellable sink(std::function<void()> receive) const {
    const std::uint64_t id = state_->nextId++;
    state_->subscribers.push_back(
        {id, std::make_shared<std::function<void()>>(std::move(receive))});
    return Cancellable([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) {
        std::erase_if(state->subscribers, [id](const Subscriber& s) { return s.id == id; });
      }
    });
  }

  void send() const {
    // Work on a copy so that subscriptions added or ended meanwhile do not disturb this round;
    // one ended meanwhile is skipped.
    const auto round = state_->subscribers;
    for (const auto& subscriber : round) {
      if (isSubscribed(subscriber.id)) (*subscriber.receive)();
    }
  }

  [[nodiscard]] std::size_t subscriberCount() const { return state_->subscribers.size(); }

 private:
  struct Subscriber {
    std::uint64_t id;
    std::shared_ptr<std::function<void()>> receive;
  };
  struct State {
    std::uint64_t nextId = 0;
    std::vector<Subscriber> subscribers;
  };

  [[nodiscard]] bool isSubscribed(std::uint64_t id) const {
    for (const auto& s : state_->subscribers) {
      if (s.id == id) return true;
    }
    return false;
  }

  std::shared_ptr<State> state_;
};

// Every announcement of either of two publishers, as one stream.
class MergedAnnouncements {
 public:
  MergedAnnouncements(const ObjectWillChangePublisher& first,
                      const ObjectWillChangePublisher& second)
      : first_(&first), second_(&second) {}

  [[nodiscard]] Cancellable sink(const std::function<void()>& receive) const {
    auto a = std::make_shared<Cancellable>(first_->sink(receive));
    auto b = std::make_shared<Cancellable>(second_->sink(receive));
    return Cancellable([a, b] {
      a->cancel();
      b->cancel();
    });
  }

 private:
  const ObjectWillChangePublisher* first_;
  const ObjectWillChangePublisher* second_;
};

inline MergedAnnouncements merge(const ObjectWillChangePublisher& first,
                                 const ObjectWillChangePublisher& second) {
  return {first, second};
}

// A stored value whose every change is announced on its object's publisher before it is
// stored. Assigning the value already held changes nothing and announces nothing: observers
// rebuild what they show on each announcement, and one that changes nothing would only cost
// them that work (a poll that keeps assigning the same value would wake them every time).
// Creating and reading announce nothing.
template <std::equality_comparable T>
class Published {
 public:
  Published(const ObjectWillChangePublisher& owner, T initial)
      : owner_(&owner), value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  Published& operator=(T value) {
    if (value == value_) return *this;
    owner_->send();
    value_ = std::move(value);
    return *this;
  }

  [[nodiscard]] const T& get() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT(google-explicit-constructor)

 private:
  const ObjectWillChangePublisher* owner_;
  T value_;
};

}  // namespace hushwick
