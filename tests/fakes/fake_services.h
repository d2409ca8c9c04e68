// SPDX-License-Identifier: MIT
#pragma once

#include "fakes/fake_accessibility.h"
#include "fakes/fake_audio_hardware.h"
#include "fakes/fake_background_executor.h"
#include "fakes/fake_login_item.h"
#include "fakes/fake_notification_center.h"
#include "fakes/fake_power_report.h"
#include "fakes/fake_session_marks.h"
#include "fakes/fake_teams_control.h"
#include "fakes/recording_log_sink.h"
#include "platform/services.h"

namespace hushwick::fakes {

// A fake of every service the application reaches, wired into `services`, except the main
// queue and the clock, which a test chooses (virtual time, or the real main loop) and sets.
// Fixtures inherit it, so that tests name the fakes directly.
struct FakeServices {
  FakeServices() {
    services.logSink = &log;
    services.audio = &audio;
    services.accessibility = &accessibility;
    services.background = &background;
    services.powerReport = &power;
    services.notifications = &notifications;
    services.loginItem = &loginItem;
    services.application = &application;
    services.sessionMarks = &sessionMarks;
  }
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  RecordingLogSink log;
  FakeAudioHardware audio;
  FakeBackgroundExecutor background;
  FakePowerReport power;
  FakeNotificationCenter notifications;
  FakeAccessibility accessibility;
  FakeLoginItem loginItem;
  FakeApplicationControl application;
  FakeSessionMarks sessionMarks;
  FakeTeamsControl teams;
  Services services;
};

}  // namespace hushwick::fakes
