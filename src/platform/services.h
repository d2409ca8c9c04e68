// SPDX-License-Identifier: MIT
#pragma once

namespace hushwick {

class MainQueue;
class Clock;
class LogSink;
class AudioHardware;
class Accessibility;
class RunningApplications;
class BackgroundExecutor;
class PowerReportSource;
class NotificationCenter;
class LoginItem;
class ApplicationControl;
class Pause;
class DesktopWindows;
class SessionMarks;

// The platform services the core runs on, handed in by the program's entry (or by a test).
// Nothing in the core reaches a service any other way. Each object uses the ones it needs;
// the others may be left null.
struct Services {
  MainQueue* mainQueue = nullptr;
  Clock* clock = nullptr;
  LogSink* logSink = nullptr;
  AudioHardware* audio = nullptr;
  Accessibility* accessibility = nullptr;
  RunningApplications* runningApplications = nullptr;
  BackgroundExecutor* background = nullptr;
  PowerReportSource* powerReport = nullptr;
  NotificationCenter* notifications = nullptr;
  LoginItem* loginItem = nullptr;
  ApplicationControl* application = nullptr;
  Pause* pause = nullptr;
  DesktopWindows* desktopWindows = nullptr;
  SessionMarks* sessionMarks = nullptr;
};

}  // namespace hushwick
