// SPDX-License-Identifier: MIT
#include "platform/observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hushwick {
namespace {

TEST(Published, ChangeIsAnnouncedBeforeItIsStoredAndTheSameValueNotAtAll) {
  ObjectWillChangePublisher willChange;
  Published<std::optional<std::string>> name(willChange, std::nullopt);
  std::vector<std::optional<std::string>> seenBefore;
  auto token = willChange.sink([&] { seenBefore.push_back(name.get()); });

  name = std::nullopt;  // the value already held
  name = std::string("Jabra");
  name = std::string("Jabra");
  name = std::string("Jabra Speak2 75");
  name = std::nullopt;

  EXPECT_EQ(seenBefore,
            (std::vector<std::optional<std::string>>{std::nullopt, "Jabra", "Jabra Speak2 75"}));
  EXPECT_EQ(name.get(), std::nullopt);
}

TEST(Published, CreatingAndReadingAnnounceNothing) {
  ObjectWillChangePublisher willChange;
  int announcements = 0;
  auto token = willChange.sink([&] { ++announcements; });
  Published<int> value(willChange, 7);
  EXPECT_EQ(value.get() + static_cast<const int&>(value), 14);
  EXPECT_EQ(announcements, 0);
}

TEST(Cancellable, DroppingTheTokenEndsTheSubscription) {
  ObjectWillChangePublisher willChange;
  int announcements = 0;
  {
    auto token = willChange.sink([&] { ++announcements; });
    willChange.send();
  }
  willChange.send();
  EXPECT_EQ(announcements, 1);
  EXPECT_EQ(willChange.subscriberCount(), 0U);
}

TEST(Cancellable, MovedTokenKeepsOneSubscriptionAlive) {
  ObjectWillChangePublisher willChange;
  int announcements = 0;
  std::vector<Cancellable> cancellables;
  {
    auto token = willChange.sink([&] { ++announcements; });
    cancellables.push_back(std::move(token));
  }
  willChange.send();
  cancellables.clear();
  willChange.send();
  EXPECT_EQ(announcements, 1);
}

TEST(Cancellable, SubscriberMayEndItsOwnSubscriptionWhileAnnounced) {
  ObjectWillChangePublisher willChange;
  int first = 0;
  int second = 0;
  Cancellable a;
  Cancellable b;
  a = willChange.sink([&] {
    ++first;
    b.cancel();  // the later subscriber is skipped in this very round
    a.cancel();
  });
  b = willChange.sink([&] { ++second; });
  willChange.send();
  willChange.send();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(Merge, SubscriberSeesEachAnnouncementOfEitherSourceOnce) {
  ObjectWillChangePublisher a;
  ObjectWillChangePublisher b;
  Published<bool> flagA(a, false);
  Published<bool> flagB(b, false);
  int announcements = 0;
  auto token = merge(a, b).sink([&] { ++announcements; });

  flagA = true;
  flagB = true;
  flagB = false;
  flagB = false;  // unchanged: nothing to forward
  EXPECT_EQ(announcements, 3);

  token.cancel();
  flagA = false;
  EXPECT_EQ(announcements, 3);
  EXPECT_EQ(a.subscriberCount() + b.subscriberCount(), 0U);
}

}  // namespace
}  // namespace hushwick
