// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/menu_content.h"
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

// The coordinator with its menu, read as the user reads them: the rows' texts (dividers as
// "---") and the titles of the notifications posted so far.
class MenuRowsFixture : public CoordinatorFixture {
 protected:
  std::vector<std::string> rowTexts() {
    if (!coordinator) make();
    if (!menu) menu = std::make_unique<MenuContent>(*coordinator, services, false);
    std::vector<std::string> out;
    for (const auto& row : menu->rows()) {
      out.push_back(row.kind == MenuRow::Kind::divider ? "---" : row.text);
    }
    return out;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : notifications.added) out.push_back(n.request.content.title);
    return out;
  }

  std::unique_ptr<MenuContent> menu;
};

}  // namespace hushwick::testing
