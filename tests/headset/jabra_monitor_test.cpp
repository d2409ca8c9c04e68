// SPDX-License-Identifier: MIT
#include "headset/jabra_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_audio_hardware.h"
#include "fakes/fake_main_queue.h"
#include "fakes/named_cases.h"
#include "fakes/recording_log_sink.h"
#include "platform/services.h"

namespace hushwick {
namespace {

using fakes::FakeAudioHardware;
using fakes::FakeMainQueue;
using fakes::RecordingLogSink;
using ButtonEvent = JabraMonitor::ButtonEvent;

constexpr AudioObjectID kBuiltIn = 40;  // "MacBook Pro Microphone"
constexpr AudioObjectID kUsbMic = 41;   // "USB Microphone"
constexpr AudioObjectID kOutput = 76;   // the headset's output device: same name, no input volume
constexpr AudioObjectID kHeadset = 77;  // "Jabra Speak2 75", the headset's input
constexpr AudioObjectID kOtherJabra = 81;  // "Jabra Evolve2 65"
constexpr OSStatus kFailure = -50;         // any status other than noErr

const char* eventName(ButtonEvent event) {
  switch (event) {
    case ButtonEvent::muted:
      return "muted";
    case ButtonEvent::unmuted:
      return "unmuted";
    case ButtonEvent::toggled:
      return "toggled";
  }
  return "?";
}

// Names a parameterised test after its case.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};

using fakes::PrintTo;  // NOLINT(misc-unused-using-decls): found by gtest's printer

// The monitor over the fakes, with the client's callbacks recorded. Devices are set up before
// start(), which constructs the monitor the way the client does.
class JabraMonitorTest : public testing::Test {
 protected:
  JabraMonitorTest() {
    services_.mainQueue = &queue;
    services_.clock = &queue;
    services_.logSink = &log;
    services_.audio = &audio;
  }

  void TearDown() override {
    for (const auto& line : log.lines) {
      EXPECT_EQ(line.level, LogLevel::info) << line.message;
      EXPECT_EQ(line.subsystem, kBundleIdentifier) << line.message;
      EXPECT_EQ(line.category, "jabra") << line.message;
    }
  }

  FakeAudioHardware::Device& addHeadset(AudioObjectID id = kHeadset, float volume = 0.7F) {
    auto& d = audio.addDevice(id, id == kOtherJabra ? "Jabra Evolve2 65" : "Jabra Speak2 75");
    d.volume = volume;
    return d;
  }

  void start() {
    monitor = std::make_unique<JabraMonitor>(services_);
    announcementToken = monitor->objectWillChange().sink([this] { ++announcements; });
    monitor->onButton = [this](ButtonEvent event) {
      events.emplace_back(eventName(event));
      mutedAtEvent.push_back(monitor->isMuted());
    };
    monitor->onCallStarted = [this] {
      ++callStarts;
      inCallAtCallStart.push_back(monitor->isInCall());
    };
  }

  // Forgets what setting up produced, so that a test sees only what its own step causes.
  void resetRecords() {
    log.clear();
    events.clear();
    mutedAtEvent.clear();
    announcements = 0;
  }

  // A change of the input volume as the platform notifies it, delivered on the main queue.
  void reading(float volume, AudioObjectID id = kHeadset) {
    audio.changeVolume(id, volume);
    queue.drain();
  }

  void failedReading(AudioObjectID id = kHeadset) {
    audio.device(id).nextVolumeStatuses.push_back(kFailure);
    audio.fireVolume(id);
    queue.drain();
  }

  void running(std::uint32_t value, AudioObjectID id = kHeadset) {
    audio.changeRunning(id, value);
    queue.drain();
  }

  void deviceListBecomes(std::vector<AudioObjectID> ids) {
    audio.deviceList = std::move(ids);
    audio.fireDeviceList();
    queue.drain();
  }

  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines) out.push_back(line.message);
    return out;
  }

  [[nodiscard]] std::size_t deviceListeners(AudioObjectID id) const {
    return audio.activeListenerCount(id, kInputVolumeAddress) +
           audio.activeListenerCount(id, kRunningSomewhereAddress);
  }

  FakeMainQueue queue;
  FakeAudioHardware audio;
  RecordingLogSink log;
  std::unique_ptr<JabraMonitor> monitor;
  Cancellable announcementToken;
  std::vector<std::string> events;
  std::vector<std::optional<bool>> mutedAtEvent;
  std::vector<bool> inCallAtCallStart;
  int callStarts = 0;
  int announcements = 0;

 private:
  Services services_;
};

// ---------------------------------------------------------------------------------------------
// Mute detection: the state machine over (isMuted, deferral) and its inputs.

enum class Input { zeroReading, liveReading, deferralRuns, failedReading };

struct MuteCase {
  const char* name;
  std::optional<bool> isMuted;  // the state before the input
  bool armed;
  bool selfWindowOpen;  // the input comes within 0.5 s after a write by setMuted
  Input input;
  std::optional<bool> expectIsMuted;
  bool expectArmed;
  std::vector<std::string> expectEvents;
  std::vector<std::string> expectLines;
  int expectAnnouncements;
  float expectRestoreVolume;
};

constexpr float kLive = 0.42F;
const std::string kZeroLine = "Jabra input volume 0.000000 -> muted=true selfInitiated=false";
const std::string kLiveLine = "Jabra input volume 0.420000 -> muted=false selfInitiated=false";
const std::string kSelfZeroLine = "Jabra input volume 0.000000 -> muted=true selfInitiated=true";
const std::string kSelfLiveLine = "Jabra input volume 0.420000 -> muted=false selfInitiated=true";
const std::string kBounceLine = "Mute bounced back (volume reset by host) -> toggle press";

class MuteStateMachine : public JabraMonitorTest, public testing::WithParamInterface<MuteCase> {
 protected:
  // Reaches (isMuted, deferral) at one instant of virtual time, attached to the headset with a
  // restore volume of 0.7: a 0.0 reading arms the deferral, setMuted opens the self-change
  // window, and re-plugging the headset gives isMuted its value from the first reading.
  void enter(std::optional<bool> isMuted, bool armed, bool selfWindowOpen) {
    addHeadset(kHeadset, 0.7F);
    start();
    if (armed) reading(0.0F);
    if (selfWindowOpen) monitor->setMuted(true);
    if (isMuted != std::optional<bool>(false) || selfWindowOpen) {
      deviceListBecomes({});
      auto& d = audio.device(kHeadset);
      if (!isMuted) {
        d.nextVolumeStatuses.push_back(kFailure);
      } else {
        d.volume = *isMuted ? 0.0F : 0.7F;
      }
      deviceListBecomes({kHeadset});
    }
    ASSERT_EQ(monitor->deviceID(), kHeadset);
    ASSERT_EQ(monitor->isMuted(), isMuted);
    ASSERT_EQ(monitor->hasPendingMute(), armed);
    ASSERT_EQ(monitor->restoreVolume(), 0.7F);
    ASSERT_TRUE(events.empty());
    resetRecords();
  }

  void apply(Input input) {
    switch (input) {
      case Input::zeroReading:
        reading(0.0F);
        break;
      case Input::liveReading:
        reading(kLive);
        break;
      case Input::deferralRuns:
        queue.advance(0.3);
        break;
      case Input::failedReading:
        failedReading();
        break;
    }
  }
};

TEST_P(MuteStateMachine, InputGivesTheTransitionOfItsRow) {
  const MuteCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(enter(c.isMuted, c.armed, c.selfWindowOpen));
  apply(c.input);
  EXPECT_EQ(monitor->isMuted(), c.expectIsMuted);
  EXPECT_EQ(monitor->hasPendingMute(), c.expectArmed);
  EXPECT_EQ(events, c.expectEvents);
  EXPECT_EQ(lines(), c.expectLines);
  EXPECT_EQ(announcements, c.expectAnnouncements);
  EXPECT_EQ(monitor->restoreVolume(), c.expectRestoreVolume);
  EXPECT_EQ(audio.writes.size(), c.selfWindowOpen ? 1U : 0U) << "only setMuted writes";
}

constexpr std::optional<bool> kNone = std::nullopt;
constexpr float kKept = 0.7F;

// clang-format off
const MuteCase kMuteCases[] = {
    // case                          isMuted armed window input                 isMuted armed events       lines                     ann restore
    {"NoneIdle_Zero_Arms",           kNone, false, false, Input::zeroReading,   kNone, true,  {},          {kZeroLine},              0, kKept},
    {"NoneIdle_Live_Unmutes",        kNone, false, false, Input::liveReading,   false, false, {"unmuted"}, {kLiveLine},              1, kLive},
    {"NoneIdle_Failed_NoChange",     kNone, false, false, Input::failedReading, kNone, false, {},          {},                       0, kKept},
    {"FalseIdle_Zero_Arms",          false, false, false, Input::zeroReading,   false, true,  {},          {kZeroLine},              0, kKept},
    {"FalseIdle_Live_NoEvent",       false, false, false, Input::liveReading,   false, false, {},          {kLiveLine},              0, kLive},
    {"FalseIdle_Failed_NoChange",    false, false, false, Input::failedReading, false, false, {},          {},                       0, kKept},
    {"TrueIdle_Zero_NoChange",       true,  false, false, Input::zeroReading,   true,  false, {},          {kZeroLine},              0, kKept},
    {"TrueIdle_Live_Unmutes",        true,  false, false, Input::liveReading,   false, false, {"unmuted"}, {kLiveLine},              1, kLive},
    {"TrueIdle_Failed_NoChange",     true,  false, false, Input::failedReading, true,  false, {},          {},                       0, kKept},
    {"NoneArmed_Zero_KeepsDeferral", kNone, true,  false, Input::zeroReading,   kNone, true,  {},          {kZeroLine},              0, kKept},
    {"NoneArmed_Live_Toggles",       kNone, true,  false, Input::liveReading,   kNone, false, {"toggled"}, {kLiveLine, kBounceLine}, 0, kLive},
    {"NoneArmed_Runs_Mutes",         kNone, true,  false, Input::deferralRuns,  true,  false, {"muted"},   {},                       1, kKept},
    {"NoneArmed_Failed_NoChange",    kNone, true,  false, Input::failedReading, kNone, true,  {},          {},                       0, kKept},
    {"FalseArmed_Zero_KeepsDeferral",false, true,  false, Input::zeroReading,   false, true,  {},          {kZeroLine},              0, kKept},
    {"FalseArmed_Live_Toggles",      false, true,  false, Input::liveReading,   false, false, {"toggled"}, {kLiveLine, kBounceLine}, 0, kLive},
    {"FalseArmed_Runs_Mutes",        false, true,  false, Input::deferralRuns,  true,  false, {"muted"},   {},                       1, kKept},
    {"FalseArmed_Failed_NoChange",   false, true,  false, Input::failedReading, false, true,  {},          {},                       0, kKept},
    {"TrueArmed_Zero_KeepsDeferral", true,  true,  false, Input::zeroReading,   true,  true,  {},          {kZeroLine},              0, kKept},
    {"TrueArmed_Live_Toggles",       true,  true,  false, Input::liveReading,   true,  false, {"toggled"}, {kLiveLine, kBounceLine}, 0, kLive},
    // Muted already: the event comes again, the unchanged state is not announced.
    {"TrueArmed_Runs_MutesAgain",    true,  true,  false, Input::deferralRuns,  true,  false, {"muted"},   {},                       0, kKept},
    {"TrueArmed_Failed_NoChange",    true,  true,  false, Input::failedReading, true,  true,  {},          {},                       0, kKept},
    // Within the self-change window a reading is logged and otherwise ignored, in every state.
    {"NoneIdle_SelfZero_Ignored",    kNone, false, true,  Input::zeroReading,   kNone, false, {},          {kSelfZeroLine},          0, kKept},
    {"NoneIdle_SelfLive_Ignored",    kNone, false, true,  Input::liveReading,   kNone, false, {},          {kSelfLiveLine},          0, kLive},
    {"FalseIdle_SelfZero_Ignored",   false, false, true,  Input::zeroReading,   false, false, {},          {kSelfZeroLine},          0, kKept},
    {"FalseIdle_SelfLive_Ignored",   false, false, true,  Input::liveReading,   false, false, {},          {kSelfLiveLine},          0, kLive},
    {"TrueIdle_SelfZero_Ignored",    true,  false, true,  Input::zeroReading,   true,  false, {},          {kSelfZeroLine},          0, kKept},
    {"TrueIdle_SelfLive_Ignored",    true,  false, true,  Input::liveReading,   true,  false, {},          {kSelfLiveLine},          0, kLive},
    {"NoneArmed_SelfZero_Ignored",   kNone, true,  true,  Input::zeroReading,   kNone, true,  {},          {kSelfZeroLine},          0, kKept},
    {"NoneArmed_SelfLive_Ignored",   kNone, true,  true,  Input::liveReading,   kNone, true,  {},          {kSelfLiveLine},          0, kLive},
    {"FalseArmed_SelfZero_Ignored",  false, true,  true,  Input::zeroReading,   false, true,  {},          {kSelfZeroLine},          0, kKept},
    {"FalseArmed_SelfLive_Ignored",  false, true,  true,  Input::liveReading,   false, true,  {},          {kSelfLiveLine},          0, kLive},
    {"TrueArmed_SelfZero_Ignored",   true,  true,  true,  Input::zeroReading,   true,  true,  {},          {kSelfZeroLine},          0, kKept},
    {"TrueArmed_SelfLive_Ignored",   true,  true,  true,  Input::liveReading,   true,  true,  {},          {kSelfLiveLine},          0, kLive},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, MuteStateMachine, testing::ValuesIn(kMuteCases), CaseName{});

class MuteDetection : public JabraMonitorTest {
 protected:
  void SetUp() override {
    addHeadset(kHeadset, 0.8F);
    start();
    ASSERT_EQ(monitor->isMuted(), false);
    resetRecords();
  }
};

TEST_F(MuteDetection, BounceWithinWindowIsAToggleNeverAMute) {
  reading(0.0F);
  queue.advance(0.2);
  reading(0.6F);
  queue.advance(5.0);

  EXPECT_EQ(events, (std::vector<std::string>{"toggled"}));
  EXPECT_EQ(monitor->isMuted(), false);
  EXPECT_EQ(monitor->restoreVolume(), 0.6F);
  EXPECT_FALSE(monitor->hasPendingMute());
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         kZeroLine,
                         "Jabra input volume 0.600000 -> muted=false selfInitiated=false",
                         kBounceLine,
                     }));
}

TEST_F(MuteDetection, ZeroThatStaysMutesOnceAfterTheBounceWindow) {
  reading(0.0F);
  EXPECT_TRUE(events.empty());
  queue.advance(0.25);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(monitor->isMuted(), false);

  queue.advance(0.1);
  EXPECT_EQ(events, (std::vector<std::string>{"muted"}));
  EXPECT_EQ(monitor->isMuted(), true);
  EXPECT_FALSE(monitor->hasPendingMute());
  EXPECT_EQ(monitor->restoreVolume(), 0.8F);

  queue.advance(5.0);
  EXPECT_EQ(events.size(), 1U);
}

TEST_F(MuteDetection, SecondZeroKeepsTheDeferralTimedFromTheFirst) {
  reading(0.0F);
  queue.advance(0.2);
  reading(0.0F);
  // 0.35 s after the first reading, 0.15 s after the second: a restarted deferral would not
  // have run yet.
  queue.advance(0.15);
  EXPECT_EQ(events, (std::vector<std::string>{"muted"}));
  queue.advance(5.0);
  EXPECT_EQ(events, (std::vector<std::string>{"muted"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{kZeroLine, kZeroLine}));
}

TEST_F(MuteDetection, AnyNonZeroReadingCountsAsLive) {
  struct Case {
    const char* name;
    float volume;
  } cases[] = {{"barely above zero", 0.01F}, {"quarter", 0.25F}, {"full", 1.0F}};
  for (const auto& c : cases) {
    monitor->setMuted(true);
    queue.advance(1.0);
    resetRecords();
    reading(c.volume);
    EXPECT_EQ(events, (std::vector<std::string>{"unmuted"})) << c.name;
    EXPECT_EQ(monitor->isMuted(), false) << c.name;
    EXPECT_EQ(monitor->restoreVolume(), c.volume) << c.name;
  }
}

TEST_F(MuteDetection, PressWithinSelfChangeWindowIsIgnoredButUpdatesRestoreVolume) {
  monitor->setMuted(true);
  EXPECT_EQ(monitor->isMuted(), true);
  EXPECT_EQ(monitor->restoreVolume(), 0.8F);
  audio.fireVolume(kHeadset);  // the platform's echo of our write
  queue.drain();
  queue.advance(0.3);
  reading(0.55F);  // a real press, but too soon after our write to tell apart
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(monitor->isMuted(), true);
  EXPECT_EQ(monitor->restoreVolume(), 0.55F);

  queue.advance(0.3);
  reading(0.65F);
  EXPECT_EQ(events, (std::vector<std::string>{"unmuted"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Set Jabra input volume to 0.000000 (status 0)",
                         kSelfZeroLine,
                         "Jabra input volume 0.550000 -> muted=false selfInitiated=true",
                         "Jabra input volume 0.650000 -> muted=false selfInitiated=false",
                     }));
}

TEST_F(MuteDetection, CallbacksRunAfterTheStateIsAssigned) {
  reading(0.0F);
  queue.advance(0.3);
  reading(0.5F);
  running(1);
  EXPECT_EQ(events, (std::vector<std::string>{"muted", "unmuted"}));
  EXPECT_EQ(mutedAtEvent, (std::vector<std::optional<bool>>{true, false}));
  EXPECT_EQ(inCallAtCallStart, (std::vector<bool>{true}));
}

TEST_F(MuteDetection, MissingCallbacksStillChangeTheState) {
  monitor->onButton = nullptr;
  monitor->onCallStarted = nullptr;
  reading(0.0F);
  queue.advance(0.3);
  EXPECT_EQ(monitor->isMuted(), true);
  running(1);
  EXPECT_TRUE(monitor->isInCall());
}

TEST_F(MuteDetection, DeferredMuteArmedBeforeUnplugStillMutes) {
  reading(0.0F);
  deviceListBecomes({});
  EXPECT_EQ(monitor->isMuted(), std::nullopt);
  queue.advance(0.3);
  EXPECT_EQ(events, (std::vector<std::string>{"muted"}));
  EXPECT_EQ(monitor->isMuted(), true);
  EXPECT_EQ(monitor->deviceID(), std::nullopt);
}

TEST_F(MuteDetection, NotificationsQueuedBeforeAnUnplugDoNothingAfterIt) {
  audio.fireDeviceList();
  audio.device(kHeadset).volume = 0.0F;
  audio.fireVolume(kHeadset);
  audio.device(kHeadset).running = 1;
  audio.fireRunning(kHeadset);
  audio.deviceList.clear();
  queue.advance(1.0);

  EXPECT_EQ(lines(), (std::vector<std::string>{"Jabra input not present"}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(callStarts, 0);
  EXPECT_FALSE(monitor->isInCall());
  EXPECT_FALSE(monitor->hasPendingMute());

  monitor->setMuted(true);
  EXPECT_TRUE(audio.writes.empty());
  EXPECT_EQ(lines().size(), 1U);
}

TEST_F(MuteDetection, DeliveryOffTheMainThreadIsCaughtInDebugBuilds) {
  EXPECT_DEBUG_DEATH(
      {
        queue.onMainThread = false;
        audio.fireVolume(kHeadset);
        queue.drain();
      },
      "isMainThread");
}

// ---------------------------------------------------------------------------------------------
// setMuted

struct SetMutedCase {
  const char* name;
  std::optional<float> volumeAtAttach;  // none: the read at attach fails, isMuted stays none
  bool readFailsWhenMuting;
  OSStatus writeStatus;
  std::vector<bool> calls;
  std::vector<float> expectWrites;
  std::vector<std::string> expectLines;
  std::optional<bool> expectIsMuted;
  float expectRestoreVolume;
};

class SetMuted : public JabraMonitorTest, public testing::WithParamInterface<SetMutedCase> {};

TEST_P(SetMuted, WritesTheVolumeAndMarksTheChangeAsOwn) {
  const SetMutedCase& c = GetParam();
  auto& headset = addHeadset(kHeadset, c.volumeAtAttach.value_or(0.9F));
  if (!c.volumeAtAttach) headset.nextVolumeStatuses.push_back(kFailure);
  headset.writeStatus = c.writeStatus;
  start();
  // The headset's level moves after attach; muting reads it again.
  headset.volume = 0.45F;
  if (c.readFailsWhenMuting) headset.volumeStatus = kFailure;
  resetRecords();

  for (const bool muted : c.calls) monitor->setMuted(muted);

  std::vector<float> written;
  for (const auto& w : audio.writes) {
    EXPECT_EQ(w.object, kHeadset);
    written.push_back(w.value);
  }
  EXPECT_EQ(written, c.expectWrites);
  EXPECT_EQ(lines(), c.expectLines);
  EXPECT_EQ(monitor->isMuted(), c.expectIsMuted);
  EXPECT_EQ(monitor->restoreVolume(), c.expectRestoreVolume);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(monitor->hasPendingMute());
}

const std::string kWroteZero = "Set Jabra input volume to 0.000000 (status 0)";

// clang-format off
const SetMutedCase kSetMutedCases[] = {
    {"MuteRemembersTheLiveVolume", 0.8F, false, kNoErr, {true}, {0.0F}, {kWroteZero}, true, 0.45F},
    {"UnmuteAfterMuteWritesTheRememberedVolume", 0.8F, false, kNoErr, {true, false}, {0.0F, 0.45F},
     {kWroteZero, "Set Jabra input volume to 0.450000 (status 0)"}, false, 0.45F},
    {"UnmuteBeforeAnyLiveReadingWritesTheInitialVolume", 0.0F, false, kNoErr, {false}, {0.6F},
     {"Set Jabra input volume to 0.600000 (status 0)"}, false, 0.6F},
    {"UnmuteFromUnknownStateWritesTheInitialVolume", std::nullopt, false, kNoErr, {false}, {0.6F},
     {"Set Jabra input volume to 0.600000 (status 0)"}, false, 0.6F},
    {"MuteFromUnknownStateWrites", std::nullopt, false, kNoErr, {true}, {0.0F}, {kWroteZero}, true,
     0.45F},
    {"SecondMuteWritesNothing", 0.8F, false, kNoErr, {true, true}, {0.0F}, {kWroteZero}, true,
     0.45F},
    {"WantedStateAlreadyKnownWritesNothing", 0.8F, false, kNoErr, {false}, {}, {}, false, 0.8F},
    {"FailedReadWhenMutingStillWritesSilence", 0.8F, true, kNoErr, {true}, {0.0F}, {kWroteZero},
     true, 0.8F},
    {"FailedWriteIsOnlyLogged", 0.8F, false, kFailure, {true}, {0.0F},
     {"Set Jabra input volume to 0.000000 (status -50)"}, true, 0.45F},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SetMuted, testing::ValuesIn(kSetMutedCases), CaseName{});

TEST_F(JabraMonitorTest, FailedWriteStillMarksItsEchoAsOwn) {
  addHeadset(kHeadset, 0.8F).writeStatus = kFailure;
  start();
  monitor->setMuted(true);
  resetRecords();
  queue.advance(0.2);
  reading(0.0F);
  queue.advance(1.0);
  EXPECT_EQ(lines(), (std::vector<std::string>{kSelfZeroLine}));
  EXPECT_TRUE(events.empty());
}

TEST_F(JabraMonitorTest, SetMutedWithoutHeadsetDoesNothing) {
  audio.addDevice(kBuiltIn, "MacBook Pro Microphone");
  start();
  monitor->setMuted(true);
  monitor->setMuted(false);
  EXPECT_TRUE(audio.writes.empty());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(monitor->isMuted(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// A mute flag beside the level: the flag silences the input whatever its level, and the headset
// still mutes and unmutes by its level.

struct MuteFlagCase {
  const char* name;
  std::optional<std::uint32_t> flagBefore;  // none: the device has no mute flag
  float levelBefore;
  std::optional<std::uint32_t> flagAfter;
  float levelAfter;
  std::vector<std::uint32_t> expectFlagWrites;
  std::vector<std::string> expectEvents;
  bool expectMuted;
  float expectGives;  // what the input gives in the end: silence under the flag, else its level
};

class MuteFlag : public JabraMonitorTest, public testing::WithParamInterface<MuteFlagCase> {};

TEST_P(MuteFlag, TheLevelAndTheFlagTellPressesTogether) {
  const MuteFlagCase& c = GetParam();
  auto& headset = addHeadset(kHeadset, c.levelBefore);
  headset.muteFlag = c.flagBefore;
  start();
  resetRecords();

  headset.volume = c.levelAfter;
  headset.muteFlag = c.flagAfter;
  audio.fireVolume(kHeadset);
  queue.drain();
  // The platform announces whatever the monitor changed in turn, then the bounce window passes.
  audio.fireVolume(kHeadset);
  queue.drain();
  queue.advance(1.0);

  std::vector<std::uint32_t> flagWrites;
  for (const auto& w : audio.flagWrites) {
    EXPECT_EQ(w.object, kHeadset);
    flagWrites.push_back(w.value);
  }
  EXPECT_EQ(flagWrites, c.expectFlagWrites);
  EXPECT_TRUE(audio.writes.empty()) << "the level is never written";
  EXPECT_EQ(events, c.expectEvents);
  EXPECT_EQ(monitor->isMuted(), c.expectMuted);
  EXPECT_EQ(headset.muteFlag.value_or(0) != 0 ? 0.0F : headset.volume, c.expectGives);
}

constexpr std::optional<std::uint32_t> kNoFlag = std::nullopt;

// clang-format off
const MuteFlagCase kMuteFlagCases[] = {
    // case                                  flag, level before  flag, level after   flag writes events       muted  gives
    // The headset's unmute press (its level back) would be held silent by a flag set before.
    {"LevelBackUnderTheFlagIsAnUnmutePress", 1U,     0.0F,       1U,     0.6F,       {0U},       {"unmuted"}, false, 0.6F},
    {"LevelMovedUnderTheFlagIsNoPress",      1U,     0.5F,       1U,     0.8F,       {},         {},          true,  0.0F},
    {"LevelDroppedUnderTheFlagIsNoPress",    1U,     0.5F,       1U,     0.0F,       {},         {},          true,  0.0F},
    // The desktop's mic-mute key sets and clears the flag over a live level.
    {"FlagSetOverALiveLevelIsAMutePress",    0U,     0.5F,       1U,     0.5F,       {},         {"muted"},   true,  0.0F},
    {"FlagClearedIsAnUnmutePress",           1U,     0.5F,       0U,     0.5F,       {},         {"unmuted"}, false, 0.5F},
    {"LevelBackWithoutTheFlagNeedsNoWrite",  0U,     0.0F,       0U,     0.6F,       {},         {"unmuted"}, false, 0.6F},
    {"WithoutAFlagTheLevelAloneTells",       kNoFlag, 0.0F,      kNoFlag, 0.6F,      {},         {"unmuted"}, false, 0.6F},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, MuteFlag, testing::ValuesIn(kMuteFlagCases), CaseName{});

// ---------------------------------------------------------------------------------------------
// Call detection

TEST_F(JabraMonitorTest, RunningReadingsStartOneCallAndLogEachChange) {
  addHeadset();
  start();
  resetRecords();
  std::vector<bool> inCall;
  for (const std::uint32_t value : {1U, 1U, 0U}) {
    running(value);
    inCall.push_back(monitor->isInCall());
  }
  EXPECT_EQ(inCall, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(callStarts, 1);
  EXPECT_EQ(announcements, 2);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"Jabra mic in use -> true", "Jabra mic in use -> false"}));
}

TEST_F(JabraMonitorTest, FailedRunningReadEndsTheCall) {
  addHeadset();
  start();
  running(1);
  resetRecords();
  audio.device(kHeadset).runningStatus = kFailure;
  audio.fireRunning(kHeadset);
  queue.drain();
  EXPECT_FALSE(monitor->isInCall());
  EXPECT_EQ(lines(), (std::vector<std::string>{"Jabra mic in use -> false"}));
  EXPECT_EQ(callStarts, 1);

  // Failing while already out of a call changes nothing.
  audio.fireRunning(kHeadset);
  queue.drain();
  EXPECT_EQ(lines().size(), 1U);
}

// ---------------------------------------------------------------------------------------------
// Discovery and attachment

enum class Plugged { none, headset, otherJabra };

// Fields follow the columns of the table below, not the layout that packs best.
struct AttachCase {  // NOLINT(clang-analyzer-optin.performance.Padding)
  const char* name;
  bool attachedBefore;  // to the headset A, else detached
  Plugged after;        // what the device list then offers first
  std::optional<AudioObjectID> expectDeviceID;
  std::optional<std::string> expectName;
  std::optional<bool> expectIsMuted;
  bool expectInCall;
  std::vector<std::string> expectLines;
  int expectAnnouncements;
  std::size_t expectHeadsetListeners;
  std::size_t expectOtherListeners;
};

class Attachment : public JabraMonitorTest, public testing::WithParamInterface<AttachCase> {};

TEST_P(Attachment, DeviceListChangeMovesTheAttachment) {
  const AttachCase& c = GetParam();
  audio.addDevice(kBuiltIn, "MacBook Pro Microphone");
  addHeadset(kHeadset, 0.7F);
  auto& other = addHeadset(kOtherJabra, 0.0F);
  other.running = 1;
  audio.addDevice(kUsbMic, "USB Microphone");
  audio.deviceList = c.attachedBefore ? std::vector<AudioObjectID>{kBuiltIn, kHeadset}
                                      : std::vector<AudioObjectID>{kBuiltIn};
  start();
  ASSERT_EQ(monitor->deviceID(), c.attachedBefore ? std::optional(kHeadset) : std::nullopt);
  // The headset's state moves without a notification: an attachment that stays put must not
  // read it again.
  audio.device(kHeadset).volume = 0.0F;
  audio.device(kHeadset).running = 1;
  resetRecords();

  switch (c.after) {
    case Plugged::none:
      deviceListBecomes({kBuiltIn, kUsbMic});
      break;
    case Plugged::headset:
      deviceListBecomes({kBuiltIn, kUsbMic, kHeadset});
      break;
    case Plugged::otherJabra:
      deviceListBecomes({kBuiltIn, kOtherJabra, kUsbMic, kHeadset});
      break;
  }

  EXPECT_EQ(monitor->deviceID(), c.expectDeviceID);
  EXPECT_EQ(monitor->deviceName(), c.expectName);
  EXPECT_EQ(monitor->isMuted(), c.expectIsMuted);
  EXPECT_EQ(monitor->isInCall(), c.expectInCall);
  EXPECT_EQ(lines(), c.expectLines);
  EXPECT_EQ(announcements, c.expectAnnouncements);
  EXPECT_EQ(deviceListeners(kHeadset), c.expectHeadsetListeners);
  EXPECT_EQ(deviceListeners(kOtherJabra), c.expectOtherListeners);
  EXPECT_EQ(callStarts, 0);
  EXPECT_TRUE(events.empty());
}

const std::string kAttachedOther = "Attached to Jabra Evolve2 65 (id 81)";
const std::string kFollowsOther =
    "2 Jabra inputs: following Jabra Evolve2 65 (id 81), not Jabra Speak2 75 (id 77)";

// clang-format off
const AttachCase kAttachCases[] = {
    {"Detached_NoHeadset_NothingHappens", false, Plugged::none, std::nullopt, std::nullopt,
     std::nullopt, false, {}, 0, 0, 0},
    {"Detached_HeadsetAppears_Attaches", false, Plugged::otherJabra, kOtherJabra,
     "Jabra Evolve2 65", true, true, {kFollowsOther, kAttachedOther}, 3, 0, 2},
    // The name and the mute state go; not being in a call stays, and is not announced.
    {"Attached_HeadsetGone_Detaches", true, Plugged::none, std::nullopt, std::nullopt,
     std::nullopt, false, {"Jabra input not present"}, 2, 0, 0},
    {"Attached_SameHeadsetStillFirst_NothingHappens", true, Plugged::headset, kHeadset,
     "Jabra Speak2 75", false, false, {}, 0, 2, 0},
    {"Attached_AnotherHeadsetFirst_Switches", true, Plugged::otherJabra, kOtherJabra,
     "Jabra Evolve2 65", true, true, {kFollowsOther, kAttachedOther}, 3, 0, 2},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Attachment, testing::ValuesIn(kAttachCases), CaseName{});

TEST_F(JabraMonitorTest, NoHeadsetAtConstructionLeavesEverythingUnset) {
  audio.addDevice(kBuiltIn, "MacBook Pro Microphone");
  start();
  EXPECT_EQ(monitor->deviceID(), std::nullopt);
  EXPECT_EQ(monitor->deviceName(), std::nullopt);
  EXPECT_EQ(monitor->isMuted(), std::nullopt);
  EXPECT_FALSE(monitor->isInCall());
  EXPECT_TRUE(log.lines.empty());
  ASSERT_EQ(audio.added.size(), 1U);
  EXPECT_EQ(audio.added[0].object, kAudioObjectSystemObject);
  EXPECT_EQ(audio.added[0].address, kDeviceListAddress);
  EXPECT_EQ(audio.added[0].queue, &queue);
}

TEST_F(JabraMonitorTest, OutputDeviceListedFirstIsSkipped) {
  audio.addDevice(kOutput, "Jabra Speak2 75", /*hasInputVolume=*/false);
  audio.addDevice(kBuiltIn, "MacBook Pro Microphone");
  addHeadset();
  start();
  EXPECT_EQ(monitor->deviceID(), kHeadset);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Attached to Jabra Speak2 75 (id 77)"}));
}

TEST_F(JabraMonitorTest, FirstOfTwoHeadsetsIsAttachedAndTheLogSaysWhich) {
  addHeadset(kOtherJabra);
  addHeadset(kHeadset);
  start();
  EXPECT_EQ(monitor->deviceID(), kOtherJabra);
  EXPECT_EQ(deviceListeners(kHeadset), 0U);
  EXPECT_EQ(lines(), (std::vector<std::string>{kFollowsOther, kAttachedOther}));

  // Said again only when the set of inputs changes.
  resetRecords();
  deviceListBecomes({kOtherJabra, kHeadset});
  EXPECT_TRUE(lines().empty());
  deviceListBecomes({kOtherJabra});
  deviceListBecomes({kOtherJabra, kHeadset});
  EXPECT_EQ(lines(), (std::vector<std::string>{kFollowsOther}));
}

// Where the input has a mute switch of its own (a sound server's source), a 0.0 sets that
// switch and leaves the level: the log says so rather than naming a volume of 0.
TEST_F(JabraMonitorTest, AWriteThatSetsTheMuteSwitchIsLoggedAsSuch) {
  addHeadset(kHeadset, 0.8F).muteFlag = 0;
  start();
  resetRecords();
  monitor->setMuted(true);
  monitor->setMuted(false);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Set Jabra input mute flag to true (status 0)",
                                               "Set Jabra input mute flag to false (status 0)"}));
}

struct NameCase {
  const char* name;
  std::optional<std::string> deviceName;  // none: the platform gives a null reference
  OSStatus nameStatus;
  bool found;
  std::string publishedName;
};

class DeviceNames : public JabraMonitorTest, public testing::WithParamInterface<NameCase> {};

TEST_P(DeviceNames, OnlyANameHoldingJabraQualifies) {
  const NameCase& c = GetParam();
  audio.addDevice(kHeadset, c.deviceName).nameStatus = c.nameStatus;
  start();
  if (!c.found) {
    EXPECT_EQ(monitor->deviceID(), std::nullopt);
    EXPECT_EQ(monitor->deviceName(), std::nullopt);
    EXPECT_TRUE(log.lines.empty());
    return;
  }
  EXPECT_EQ(monitor->deviceID(), kHeadset);
  EXPECT_EQ(monitor->deviceName(), c.publishedName);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Attached to " + c.publishedName + " (id 77)"}));
}

// clang-format off
const NameCase kNameCases[] = {
    {"Exact", "Jabra Speak2 75", kNoErr, true, "Jabra Speak2 75"},
    {"WordInside", "Headset (Jabra) USB", kNoErr, true, "Headset (Jabra) USB"},
    {"LowerCaseOnly", "jabra speak2 75", kNoErr, false, ""},
    {"UpperCaseOnly", "JABRA SPEAK2 75", kNoErr, false, ""},
    {"SplitWord", "Jab ra", kNoErr, false, ""},
    {"Empty", "", kNoErr, false, ""},
    {"NullReference", std::nullopt, kNoErr, false, ""},
    {"ReadFails", "Jabra Speak2 75", kFailure, false, ""},
    {"InvalidUtf8Replaced", "Jabra \xFF\xC3(75", kNoErr, true, "Jabra \xEF\xBF\xBD\xEF\xBF\xBD(75"},
    {"TruncatedSequenceAtEnd", "Jabra \xE2\x80", kNoErr, true, "Jabra \xEF\xBF\xBD"},
    {"NonAsciiKept", "Jabra Speak2 75 \xE2\x80\x94 Büro", kNoErr, true,
     "Jabra Speak2 75 \xE2\x80\x94 Büro"},
    {"EmbeddedNul", std::string("Jab\0ra", 6), kNoErr, false, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, DeviceNames, testing::ValuesIn(kNameCases), CaseName{});

// Fields follow the columns of the table below, not the layout that packs best.
struct FirstReadingCase {  // NOLINT(clang-analyzer-optin.performance.Padding)
  const char* name;
  OSStatus volumeStatus;
  float volume;
  OSStatus runningStatus;
  std::uint32_t running;
  bool nameReadFailsAtAttach;
  std::optional<bool> expectIsMuted;
  float expectRestoreVolume;
  bool expectInCall;
  std::string expectName;
};

class FirstReadings : public JabraMonitorTest,
                      public testing::WithParamInterface<FirstReadingCase> {};

TEST_P(FirstReadings, AttachReadsStateWithoutEventsOrCallStart) {
  const FirstReadingCase& c = GetParam();
  auto& headset = addHeadset(kHeadset, c.volume);
  headset.volumeStatus = c.volumeStatus;
  headset.running = c.running;
  headset.runningStatus = c.runningStatus;
  // The search reads the name first; only the read at attach fails.
  if (c.nameReadFailsAtAttach) headset.nextNameStatuses = {kNoErr, kFailure};
  start();

  EXPECT_EQ(monitor->deviceID(), kHeadset);
  EXPECT_EQ(monitor->deviceName(), c.expectName);
  EXPECT_EQ(monitor->isMuted(), c.expectIsMuted);
  EXPECT_EQ(monitor->restoreVolume(), c.expectRestoreVolume);
  EXPECT_EQ(monitor->isInCall(), c.expectInCall);
  EXPECT_EQ(deviceListeners(kHeadset), 2U);
  EXPECT_EQ(callStarts, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(monitor->hasPendingMute());
  EXPECT_EQ(lines(), (std::vector<std::string>{"Attached to " + c.expectName + " (id 77)"}));
}

// clang-format off
const FirstReadingCase kFirstReadingCases[] = {
    {"SilentVolumeIsMuted",        kNoErr,   0.0F, kNoErr,   0, false, true,         0.6F, false, "Jabra Speak2 75"},
    {"LiveVolumeIsRemembered",     kNoErr,   0.7F, kNoErr,   0, false, false,        0.7F, false, "Jabra Speak2 75"},
    {"FailedVolumeReadKeepsNone",  kFailure, 0.7F, kNoErr,   0, false, std::nullopt, 0.6F, false, "Jabra Speak2 75"},
    {"AlreadyInUseIsInCall",       kNoErr,   0.7F, kNoErr,   1, false, false,        0.7F, true,  "Jabra Speak2 75"},
    {"FailedRunningReadIsNoCall",  kNoErr,   0.7F, kFailure, 1, false, false,        0.7F, false, "Jabra Speak2 75"},
    {"FailedNameReadIsEmptyName",  kNoErr,   0.7F, kNoErr,   0, true,  false,        0.7F, false, ""},
    {"EverythingFails",            kFailure, 0.7F, kFailure, 1, true,  std::nullopt, 0.6F, false, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, FirstReadings, testing::ValuesIn(kFirstReadingCases), CaseName{});

TEST_F(JabraMonitorTest, UnplugLogsOnceAndReplugAttachesAfresh) {
  audio.addDevice(kBuiltIn, "MacBook Pro Microphone");
  addHeadset(kHeadset, 0.7F);
  start();
  resetRecords();

  deviceListBecomes({kBuiltIn});
  EXPECT_EQ(monitor->deviceName(), std::nullopt);
  EXPECT_EQ(monitor->isMuted(), std::nullopt);
  deviceListBecomes({kBuiltIn, kUsbMic});
  deviceListBecomes({kUsbMic});

  audio.device(kHeadset).volume = 0.0F;
  audio.device(kHeadset).running = 1;
  deviceListBecomes({kUsbMic, kHeadset});

  EXPECT_EQ(lines(), (std::vector<std::string>{"Jabra input not present",
                                               "Attached to Jabra Speak2 75 (id 77)"}));
  EXPECT_EQ(monitor->deviceID(), kHeadset);
  EXPECT_EQ(monitor->isMuted(), true);
  EXPECT_TRUE(monitor->isInCall());
  EXPECT_EQ(callStarts, 0);
  EXPECT_EQ(deviceListeners(kHeadset), 2U);

  // The new registrations deliver: a press after the replug is seen.
  reading(0.5F);
  EXPECT_EQ(events, (std::vector<std::string>{"unmuted"}));
}

// Each detach hands the platform back exactly what attach registered: the same listener, for
// the same device, address and queue.
TEST_F(JabraMonitorTest, DetachRemovesTheVeryRegistrationsThatWereAdded) {
  addHeadset(kHeadset);
  addHeadset(kOtherJabra);
  audio.deviceList = {kHeadset};
  start();
  deviceListBecomes({kOtherJabra, kHeadset});  // switch from A to B
  deviceListBecomes({});                       // unplug B

  for (const AudioObjectID id : {kHeadset, kOtherJabra}) {
    std::vector<FakeAudioHardware::Registration> added;
    std::vector<FakeAudioHardware::Registration> removed;
    for (const auto& r : audio.added) {
      if (r.object == id) added.push_back(r);
    }
    for (const auto& r : audio.removed) {
      if (r.object == id) removed.push_back(r);
    }
    ASSERT_EQ(added.size(), 2U) << id;
    ASSERT_EQ(removed.size(), 2U) << id;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(removed[i].address, added[i].address) << id;
      EXPECT_EQ(removed[i].queue, added[i].queue) << id;
      EXPECT_EQ(removed[i].listener, added[i].listener) << id;
    }
    EXPECT_EQ(deviceListeners(id), 0U) << id;
  }
  EXPECT_EQ(audio.added[1].address, kInputVolumeAddress);
  EXPECT_EQ(audio.added[2].address, kRunningSomewhereAddress);
  // The device-list registration stays for the monitor's whole life.
  EXPECT_EQ(audio.activeListenerCount(kAudioObjectSystemObject, kDeviceListAddress), 1U);
}

struct ListCase {
  const char* name;
  std::vector<AudioObjectID> list;
  OSStatus sizeStatus;
  OSStatus dataStatus;
  std::optional<std::uint32_t> sizeOverride;
  std::optional<std::size_t> fillLimit;
  std::optional<AudioObjectID> expectDeviceID;
};

class DeviceList : public JabraMonitorTest, public testing::WithParamInterface<ListCase> {};

TEST_P(DeviceList, MalformedListsAreReadSafely) {
  const ListCase& c = GetParam();
  audio.addDevice(kBuiltIn, "MacBook Pro Microphone");
  audio.addDevice(kUsbMic, "USB Microphone");
  addHeadset();
  audio.deviceList = c.list;
  audio.listSizeStatus = c.sizeStatus;
  audio.listDataStatus = c.dataStatus;
  audio.listSizeOverride = c.sizeOverride;
  audio.listFillLimit = c.fillLimit;
  start();
  EXPECT_EQ(monitor->deviceID(), c.expectDeviceID);
  EXPECT_EQ(lines(), c.expectDeviceID
                         ? std::vector<std::string>{"Attached to Jabra Speak2 75 (id 77)"}
                         : std::vector<std::string>{});
}

// clang-format off
const ListCase kListCases[] = {
    {"Empty", {}, kNoErr, kNoErr, std::nullopt, std::nullopt, std::nullopt},
    {"SizeQueryFails", {kHeadset}, kFailure, kNoErr, std::nullopt, std::nullopt, std::nullopt},
    {"FillFails", {kHeadset}, kNoErr, kFailure, std::nullopt, std::nullopt, std::nullopt},
    {"SizeBelowOneIdentifier", {kHeadset}, kNoErr, kNoErr, 3U, std::nullopt, std::nullopt},
    {"RaggedSizeCoversHeadset", {kBuiltIn, kHeadset, kUsbMic}, kNoErr, kNoErr, 10U, std::nullopt, kHeadset},
    {"RaggedSizeEndsBeforeHeadset", {kBuiltIn, kUsbMic, kHeadset}, kNoErr, kNoErr, 10U, std::nullopt, std::nullopt},
    {"PartlyFilledLeavesZeros", {kBuiltIn, kHeadset}, kNoErr, kNoErr, std::nullopt, 1U, std::nullopt},
    {"SizeBeyondTheList", {kBuiltIn, kHeadset}, kNoErr, kNoErr, 64U, std::nullopt, kHeadset},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, DeviceList, testing::ValuesIn(kListCases), CaseName{});

// ---------------------------------------------------------------------------------------------
// Lifetime

TEST_F(JabraMonitorTest, DestroyedMonitorIgnoresPendingMuteAndListeners) {
  addHeadset();
  start();
  reading(0.0F);
  ASSERT_TRUE(monitor->hasPendingMute());
  ASSERT_EQ(deviceListeners(kHeadset), 2U);
  resetRecords();

  monitor.reset();
  const std::size_t readsBefore = audio.reads;
  audio.changeVolume(kHeadset, 0.5F);
  audio.changeRunning(kHeadset, 1);
  audio.fireDeviceList();
  queue.advance(1.0);

  EXPECT_TRUE(events.empty());
  EXPECT_EQ(callStarts, 0);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(audio.reads, readsBefore);
  EXPECT_EQ(queue.pendingCount(), 0U);
}

}  // namespace
}  // namespace hushwick
