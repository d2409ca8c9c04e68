// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/mute_coordinator.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_services.h"

namespace hushwick::testing {

// A coordinator on fakes of every service it reaches, with one headset plugged in. Time is
// virtual: 08:00:00 UTC at the start, so status lines begin with "08:00  ".
class CoordinatorFixture : public ::testing::Test, protected fakes::FakeServices {
 protected:
  static constexpr AudioObjectID kHeadset = 77;
  static constexpr const char* kTime = "08:00  ";

  CoordinatorFixture() {
    services.mainQueue = &queue;
    services.clock = &queue;
    audio.addDevice(kHeadset, "Jabra Speak2 75");
  }

  MuteCoordinator& make() {
    coordinator = std::make_unique<MuteCoordinator>(services, teams);
    return *coordinator;
  }

  // Headset presses, as the volume changes that the headset makes for them.
  void pressMute() {
    audio.changeVolume(kHeadset, 0.0F);
    queue.advance(0.3);
  }
  void pressUnmute() {
    audio.changeVolume(kHeadset, 0.6F);
    queue.drain();
  }
  void pressBounce() {
    audio.changeVolume(kHeadset, 0.0F);
    queue.advance(0.1);
    audio.changeVolume(kHeadset, 0.6F);
    queue.drain();
  }
  void setInCall(bool inCall) {
    audio.changeRunning(kHeadset, inCall ? 1 : 0);
    queue.drain();
  }
  // Lets every battery reading finish and be published.
  void finishReadings() {
    background.runAll();
    queue.drain();
  }

  fakes::FakeMainQueue queue;
  std::unique_ptr<MuteCoordinator> coordinator;
};

}  // namespace hushwick::testing
