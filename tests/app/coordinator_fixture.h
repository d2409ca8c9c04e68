#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/mute_coordinator.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_audio_hardware.h"
#include "fakes/fake_background_executor.h"
#include "fakes/fake_login_item.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_notification_center.h"
#include "fakes/fake_power_report.h"
#include "fakes/fake_teams_control.h"
#include "fakes/recording_log_sink.h"

namespace hushwick::testing {

// A coordinator on fakes of every service it reaches, with one headset plugged in. Time is
// virtual: 08:00:00 UTC at the start, so status lines begin with "08:00  ".
class CoordinatorFixture : public ::testing::Test {
 protected:
  static constexpr AudioObjectID kHeadset = 77;
  static constexpr const char* kTime = "08:00  ";

  CoordinatorFixture() {
    services.mainQueue = &queue;
    services.clock = &queue;
    services.logSink = &log;
    services.audio = &audio;
    services.background = &background;
    services.powerReport = &power;
    services.notifications = &notifications;
    services.accessibility = &accessibility;
    services.loginItem = &loginItem;
    services.application = &application;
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
  fakes::RecordingLogSink log;
  fakes::FakeAudioHardware audio;
  fakes::FakeBackgroundExecutor background;
  fakes::FakePowerReport power;
  fakes::FakeNotificationCenter notifications;
  fakes::FakeAccessibility accessibility;
  fakes::FakeLoginItem loginItem;
  fakes::FakeApplicationControl application;
  fakes::FakeTeamsControl teams;
  Services services;
  std::unique_ptr<MuteCoordinator> coordinator;
};

}  // namespace hushwick::testing
