// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_main_queue.h"
#include "fakes/recording_log_sink.h"
#include "glib_test_support.h"
#include "headset/jabra_monitor.h"
#include "linux/audio/pulse_audio_hardware.h"
#include "linux/system/glib_main_queue.h"
#include "linux/system/system_clock.h"
#include "platform/services.h"
#include "pulse_server.h"

namespace hushwick::linux_platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::PulseServer;
using test_support::SpawnedProgram;
using testing::runPending;
using testing::runUntil;

constexpr const char* kHeadsetName = "Jabra Speak2 75";
constexpr const char* kMonitorName = "Monitor of Jabra Speak2 75";
constexpr AudioObjectID kMissingObject = 99999;

// Counts the calls of one listener.
struct CountingListener {
  CountingListener() = default;
  CountingListener(const CountingListener&) = delete;  // the listener points at this one
  CountingListener& operator=(const CountingListener&) = delete;

  int calls = 0;
  AudioPropertyListener listener =
      makeAudioListener([this](std::span<const AudioPropertyAddress>) { ++calls; });
};

// One server for the whole suite; every test starts from the same server state (see SetUp) and
// makes its own adapter.
class PulseAudioHardwareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PulseServer::available()) return;
    server_ = std::make_unique<PulseServer>();
    startError_ = server_->start();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
    ASSERT_TRUE(startError_.empty()) << startError_;
    ASSERT_NO_FATAL_FAILURE(restoreServerState());
    hardware_ = std::make_unique<PulseAudioHardware>(log_);
    ASSERT_TRUE(hardware_->waitForFirstMirror()) << logText();
  }

  void TearDown() override {
    hardware_.reset();
    runPending();
  }

  // A server running with the headset's sink and source, the source at 100 % and unmuted.
  void restoreServerState() {
    if (!server_->running()) {
      startError_ = server_->start();
      ASSERT_TRUE(startError_.empty()) << startError_;
    }
    if (server_->pactl({"list", "short", "sources"}).output.find("\tjabra_in\t") ==
        std::string::npos) {
      pactl({"load-module", "module-null-source", "source_name=jabra_in",
             R"(description="Jabra Speak2 75")"});
    }
    pactl({"set-source-volume", "jabra_in", "100%"});
    pactl({"set-source-mute", "jabra_in", "0"});
  }

  void pactl(const std::vector<std::string>& args) {
    const auto result = server_->pactl(args);
    ASSERT_EQ(result.exitStatus, 0) << "pactl " << args.front() << ": " << result.output;
  }

  PulseAudioHardware& hw() { return *hardware_; }

  std::vector<AudioObjectID> devices() {
    std::uint32_t size = 0;
    if (hw().getPropertyDataSize(kAudioObjectSystemObject, kDeviceListAddress, size) != kNoErr) {
      return {};
    }
    std::vector<AudioObjectID> ids(size / 4, 0);
    if (hw().getObjectList(kAudioObjectSystemObject, kDeviceListAddress, size, ids) != kNoErr) {
      return {};
    }
    ids.resize(size / 4);
    return ids;
  }

  std::string name(AudioObjectID id) {
    std::optional<std::string> text;
    if (hw().getText(id, kNameAddress, text) != kNoErr || !text) return {};
    return *text;
  }

  bool hasInputVolume(AudioObjectID id) { return hw().hasProperty(id, kInputVolumeAddress); }

  std::optional<AudioObjectID> find(const std::string& wanted, bool withInputVolume) {
    for (const auto id : devices()) {
      if (name(id) == wanted && hasInputVolume(id) == withInputVolume) return id;
    }
    return std::nullopt;
  }

  // The headset's source, its sink, and the sink's monitor, as the mirror shows them now.
  AudioObjectID source() { return find(kHeadsetName, true).value_or(0); }
  AudioObjectID sink() { return find(kHeadsetName, false).value_or(0); }
  AudioObjectID monitor() { return find(kMonitorName, false).value_or(0); }

  // What the input gives: silence while its mute flag is set, else its level.
  std::optional<float> inputVolume(AudioObjectID id) {
    float level = -1.0F;
    std::uint32_t flag = 7;
    if (hw().getFloat32(id, kInputVolumeAddress, level) != kNoErr ||
        hw().getUInt32(id, kInputMuteAddress, flag) != kNoErr) {
      return std::nullopt;
    }
    return flag != 0 ? 0.0F : level;
  }

  // The level alone, as set, also under the mute flag.
  std::optional<float> inputLevel(AudioObjectID id) {
    float level = -1.0F;
    if (hw().getFloat32(id, kInputVolumeAddress, level) != kNoErr) return std::nullopt;
    return level;
  }

  std::optional<std::uint32_t> running(AudioObjectID id) {
    std::uint32_t value = 7;
    if (hw().getUInt32(id, kRunningSomewhereAddress, value) != kNoErr) return std::nullopt;
    return value;
  }

  static bool near(std::optional<float> value, float expected) {
    return value && std::fabs(*value - expected) < 1e-4F;
  }

  // The source's raw volume per channel and its mute flag, as the server reports them.
  std::vector<std::uint32_t> serverVolumes() {
    const auto result = server_->pactl({"get-source-volume", "jabra_in"});
    std::vector<std::uint32_t> volumes;
    const std::regex channel(R"([a-z-]+: (\d+) /)");
    for (auto it = std::sregex_iterator(result.output.begin(), result.output.end(), channel);
         it != std::sregex_iterator(); ++it) {
      volumes.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1].str())));
    }
    return volumes;
  }
  bool serverMuted() {
    return server_->pactl({"get-source-mute", "jabra_in"}).output.find("yes") != std::string::npos;
  }

  // What a headset monitor on this server needs: the real clock, since the server's events come
  // in real time.
  Services monitorServices() {
    Services services;
    services.mainQueue = &queue_;
    services.clock = &clock_;
    services.logSink = &log_;
    services.audio = &hw();
    return services;
  }
  SystemClock clock_;

  std::string logText() const {
    std::ostringstream text;
    for (const auto& line : log_.lines) text << line.message << "\n";
    if (server_) text << server_->log();
    return text.str();
  }

  static inline std::unique_ptr<PulseServer> server_;
  static inline std::string startError_;

  fakes::RecordingLogSink log_;
  GlibMainQueue queue_;
  std::unique_ptr<PulseAudioHardware> hardware_;
};

TEST_F(PulseAudioHardwareTest, DeviceListHoldsSinkMonitorAndSourceUnderDistinctIds) {
  std::uint32_t size = 0;
  ASSERT_EQ(hw().getPropertyDataSize(kAudioObjectSystemObject, kDeviceListAddress, size), kNoErr);
  EXPECT_EQ(size, 12U);

  const auto ids = devices();
  ASSERT_EQ(ids.size(), 3U);
  EXPECT_EQ(std::set<AudioObjectID>(ids.begin(), ids.end()).size(), 3U);
  for (const auto id : ids) {
    EXPECT_GE(id, kFirstDeviceID);
    EXPECT_TRUE(hw().hasProperty(id, kNameAddress));
    EXPECT_TRUE(hw().hasProperty(id, kRunningSomewhereAddress));
    EXPECT_EQ(running(id), 0U) << name(id);
  }
  std::multiset<std::string> names;
  for (const auto id : ids) names.insert(name(id));
  EXPECT_EQ(names, (std::multiset<std::string>{kHeadsetName, kHeadsetName, kMonitorName}));

  // Only the real source has an input volume; its sink and the sink's monitor do not.
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [&](auto id) { return hasInputVolume(id); }), 1);
  ASSERT_NE(source(), 0U);
  ASSERT_NE(sink(), 0U);
  ASSERT_NE(monitor(), 0U);
  EXPECT_TRUE(near(inputVolume(source()), 1.0F));
  ASSERT_EQ(hw().getPropertyDataSize(source(), kInputVolumeAddress, size), kNoErr);
  EXPECT_EQ(size, 4U);

  // A buffer for one entry gets the first entry only; the rest is left as it was.
  std::vector<AudioObjectID> two{0, 0};
  size = 4;
  ASSERT_EQ(hw().getObjectList(kAudioObjectSystemObject, kDeviceListAddress, size, two), kNoErr);
  EXPECT_EQ(size, 4U);
  EXPECT_EQ(two, (std::vector<AudioObjectID>{ids[0], 0}));

  // What the server and the source call themselves, beside the description.
  ASSERT_TRUE(hw().serverName().has_value());
  EXPECT_TRUE(hw().serverName()->starts_with("pulseaudio ")) << *hw().serverName();
  EXPECT_EQ(hw().serverNameOf(source()), std::optional<std::string>("jabra_in"));
  EXPECT_EQ(hw().serverNameOf(kAudioObjectSystemObject), std::nullopt);
  EXPECT_TRUE(hw().connectionFailure().empty()) << hw().connectionFailure();
}

TEST_F(PulseAudioHardwareTest, UnknownObjectsAndPropertiesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<AudioObjectID()> object;
    std::function<OSStatus(AudioHardware&, AudioObjectID)> call;
    OSStatus expected;
  };
  const auto sinkOf = [this] { return sink(); };
  const auto monitorOf = [this] { return monitor(); };
  const auto sourceOf = [this] { return source(); };
  const auto missing = [] { return kMissingObject; };
  const auto system = [] { return kAudioObjectSystemObject; };
  const auto readVolume = [](AudioHardware& h, AudioObjectID id) {
    float value = -1.0F;
    const OSStatus status = h.getFloat32(id, kInputVolumeAddress, value);
    EXPECT_EQ(value, -1.0F) << "a refused read leaves the value alone";
    return status;
  };
  const auto write = [](float value) {
    return [value](AudioHardware& h, AudioObjectID id) {
      return h.setFloat32(id, kInputVolumeAddress, value);
    };
  };
  const Case cases[] = {
      {"volume of the sink", sinkOf, readVolume, kAudioHardwareUnknownPropertyError},
      {"volume of the monitor", monitorOf, readVolume, kAudioHardwareUnknownPropertyError},
      {"volume of a missing object", missing, readVolume, kAudioHardwareBadObjectError},
      {"volume of the system object", system, readVolume, kAudioHardwareUnknownPropertyError},
      {"write to the monitor", monitorOf, write(0.5F), kAudioHardwareUnknownPropertyError},
      {"write to a missing object", missing, write(0.5F), kAudioHardwareBadObjectError},
      {"write of NaN", sourceOf, write(nan), kAudioHardwareIllegalOperationError},
      {"write of a negative volume", sourceOf, write(-0.5F), kAudioHardwareIllegalOperationError},
      {"name of the system object", system,
       [](AudioHardware& h, AudioObjectID id) {
         std::optional<std::string> text;
         const OSStatus status = h.getText(id, kNameAddress, text);
         EXPECT_FALSE(text);
         return status;
       },
       kAudioHardwareUnknownPropertyError},
      {"mute flag of the sink", sinkOf,
       [](AudioHardware& h, AudioObjectID id) {
         std::uint32_t value = 7;
         const OSStatus status = h.getUInt32(id, kInputMuteAddress, value);
         EXPECT_EQ(value, 7U) << "a refused read leaves the value alone";
         return status;
       },
       kAudioHardwareUnknownPropertyError},
      {"mute flag set on the monitor", monitorOf,
       [](AudioHardware& h, AudioObjectID id) { return h.setUInt32(id, kInputMuteAddress, 1); },
       kAudioHardwareUnknownPropertyError},
      {"running set on the source", sourceOf,
       [](AudioHardware& h, AudioObjectID id) {
         return h.setUInt32(id, kRunningSomewhereAddress, 1);
       },
       kAudioHardwareUnknownPropertyError},
      {"running of a missing object", missing,
       [](AudioHardware& h, AudioObjectID id) {
         std::uint32_t value = 7;
         return h.getUInt32(id, kRunningSomewhereAddress, value);
       },
       kAudioHardwareBadObjectError},
      {"device list of a device", sourceOf,
       [](AudioHardware& h, AudioObjectID id) {
         std::uint32_t size = 8;
         std::vector<AudioObjectID> ids(2, 0);
         return h.getObjectList(id, kDeviceListAddress, size, ids);
       },
       kAudioHardwareUnknownPropertyError},
      {"volume listener on the sink", sinkOf,
       [this](AudioHardware& h, AudioObjectID id) {
         return h.addPropertyListener(id, kInputVolumeAddress, queue_, CountingListener{}.listener);
       },
       kAudioHardwareUnknownPropertyError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioObjectID object = c.object();
    ASSERT_NE(object, 0U);
    EXPECT_EQ(c.call(hw(), object), c.expected);
  }
  EXPECT_FALSE(hw().hasProperty(kMissingObject, kNameAddress));
  EXPECT_FALSE(hw().hasProperty(kAudioObjectSystemObject, kInputVolumeAddress));
  CountingListener neverAdded;
  EXPECT_NE(hw().removePropertyListener(source(), kInputVolumeAddress, queue_, neverAdded.listener),
            kNoErr);
}

TEST_F(PulseAudioHardwareTest, ServerVolumeAndMuteChangesFireTheVolumeListener) {
  const AudioObjectID id = source();
  CountingListener volume;
  ASSERT_EQ(hw().addPropertyListener(id, kInputVolumeAddress, queue_, volume.listener), kNoErr);
  // Each step waits for its own change: the mirror asks the server after each event and sees
  // only the latest state, so a change undone before it asks would not show.
  CountingListener flag;
  ASSERT_EQ(hw().addPropertyListener(id, kInputMuteAddress, queue_, flag.listener), kNoErr);
  struct Step {
    std::vector<std::string> command;
    float reads;
    float level;
    bool flagChanges;
  };
  const Step steps[] = {
      {{"set-source-volume", "jabra_in", "0"}, 0.0F, 0.0F, false},
      {{"set-source-volume", "jabra_in", "50%"}, 0.5F, 0.5F, false},
      {{"set-source-mute", "jabra_in", "1"}, 0.0F, 0.5F, true},
      {{"set-source-mute", "jabra_in", "0"}, 0.5F, 0.5F, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command[0] + " " + step.command[2]);
    volume.calls = 0;
    flag.calls = 0;
    ASSERT_NO_FATAL_FAILURE(pactl(step.command));
    EXPECT_TRUE(runUntil([&] { return volume.calls > 0 && near(inputVolume(id), step.reads); }))
        << "calls " << volume.calls << ", reads " << inputVolume(id).value_or(-1.0F);
    EXPECT_TRUE(near(inputLevel(id), step.level)) << "the level is kept under the flag";
    EXPECT_EQ(flag.calls > 0, step.flagChanges);
  }
  ASSERT_EQ(hw().removePropertyListener(id, kInputMuteAddress, queue_, flag.listener), kNoErr);

  // Once removed, the listener hears nothing of later changes.
  ASSERT_EQ(hw().removePropertyListener(id, kInputVolumeAddress, queue_, volume.listener), kNoErr);
  volume.calls = 0;
  CountingListener witness;
  ASSERT_EQ(hw().addPropertyListener(id, kInputVolumeAddress, queue_, witness.listener), kNoErr);
  ASSERT_NO_FATAL_FAILURE(pactl({"set-source-volume", "jabra_in", "80%"}));
  ASSERT_TRUE(runUntil([&] { return witness.calls > 0; }));
  runPending();
  EXPECT_EQ(volume.calls, 0);
}

// 0.0 is a mute and any other value an unmute, through the server's mute flag: the level the
// user set stays on the server, and is written only where it is silent.
TEST_F(PulseAudioHardwareTest, WriteMutesWithTheFlagAndRestoresOnlyASilentLevel) {
  constexpr std::uint32_t kKept = 0;  // the level the source had before the write
  struct Case {
    const char* name;
    const char* startVolume;
    bool startMuted;
    float value;
    float readsAfter;
    std::uint32_t rawVolumeAfter;  // on every channel
    bool mutedAfter;
  };
  const Case cases[] = {
      {"zero sets the mute flag and keeps the level", "60%", false, 0.0F, 0.0F, kKept, true},
      {"a live value clears the flag and keeps the level", "60%", true, 0.25F, 0.6F, kKept, false},
      {"a live value gives a silent source its level", "0", false, 0.25F, 0.25F, 16384, false},
      {"silent and flagged: the level, then the flag", "0", true, 0.25F, 0.25F, 16384, false},
      {"above the norm is allowed", "0", true, 1.5F, 1.5F, 98304, false},
  };
  const AudioObjectID id = source();
  CountingListener volume;
  ASSERT_EQ(hw().addPropertyListener(id, kInputVolumeAddress, queue_, volume.listener), kNoErr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(pactl({"set-source-volume", "jabra_in", c.startVolume}));
    ASSERT_NO_FATAL_FAILURE(pactl({"set-source-mute", "jabra_in", c.startMuted ? "1" : "0"}));
    const float startReads = c.startMuted || std::string(c.startVolume) == "0" ? 0.0F : 0.6F;
    const auto before = serverVolumes();
    ASSERT_TRUE(runUntil([&] { return near(inputVolume(id), startReads); }));
    runPending();
    volume.calls = 0;

    ASSERT_EQ(hw().setFloat32(id, kInputVolumeAddress, c.value), kNoErr);
    // The server's change event echoes the write back into the mirror.
    ASSERT_TRUE(runUntil([&] { return volume.calls > 0 && near(inputVolume(id), c.readsAfter); }))
        << "reads " << inputVolume(id).value_or(-1.0F);
    const std::vector<std::uint32_t> expected =
        c.rawVolumeAfter == kKept ? before
                                  : std::vector<std::uint32_t>{c.rawVolumeAfter, c.rawVolumeAfter};
    EXPECT_EQ(serverVolumes(), expected);
    EXPECT_EQ(serverMuted(), c.mutedAfter);
  }
}

// The headset monitor on the real server: the desktop's mic-mute key toggles the source's mute
// flag, which must read as a press of the headset's button; our own mute must be the flag the
// desktop shows, with the user's level left where it was.
TEST_F(PulseAudioHardwareTest, HeadsetMonitorTakesTheMuteFlagForPressesAndMutesWithIt) {
  JabraMonitor monitor(monitorServices());
  ASSERT_EQ(monitor.deviceID(), source());
  ASSERT_EQ(monitor.isMuted(), false);
  std::vector<JabraMonitor::ButtonEvent> presses;
  monitor.onButton = [&](JabraMonitor::ButtonEvent e) { presses.push_back(e); };
  const auto level = serverVolumes();

  using Event = JabraMonitor::ButtonEvent;
  ASSERT_NO_FATAL_FAILURE(pactl({"set-source-mute", "jabra_in", "toggle"}));
  ASSERT_TRUE(runUntil([&] { return presses.size() == 1; })) << logText();
  EXPECT_EQ(presses.back(), Event::muted);
  EXPECT_EQ(monitor.isMuted(), true);
  ASSERT_NO_FATAL_FAILURE(pactl({"set-source-mute", "jabra_in", "toggle"}));
  ASSERT_TRUE(runUntil([&] { return presses.size() == 2; })) << logText();
  EXPECT_EQ(presses.back(), Event::unmuted);
  EXPECT_EQ(monitor.isMuted(), false);

  // Our own writes: the flag goes on and off, the level stays, and the echo is no press.
  for (const bool muted : {true, false}) {
    SCOPED_TRACE(muted ? "muting" : "unmuting");
    monitor.setMuted(muted);
    ASSERT_TRUE(runUntil([&] { return near(inputVolume(source()), muted ? 0.0F : 1.0F); }));
    runPending();
    EXPECT_EQ(serverMuted(), muted);
    EXPECT_EQ(serverVolumes(), level);
    EXPECT_EQ(monitor.isMuted(), muted);
    EXPECT_FALSE(monitor.hasPendingMute());
    EXPECT_EQ(presses.size(), 2U);
  }
}

// A headset that mutes by its level, muted with the flag: its own two presses (level to 0, level
// back) end live, the flag cleared, instead of being held silent by the flag.
TEST_F(PulseAudioHardwareTest, LevelComingBackUnderTheFlagIsAnUnmutePress) {
  JabraMonitor monitor(monitorServices());
  ASSERT_EQ(monitor.deviceID(), source());
  std::vector<JabraMonitor::ButtonEvent> presses;
  monitor.onButton = [&](JabraMonitor::ButtonEvent e) { presses.push_back(e); };

  // Muted with the flag (the desktop's mic-mute key; our own mute sets the same flag).
  ASSERT_NO_FATAL_FAILURE(pactl({"set-source-mute", "jabra_in", "1"}));
  ASSERT_TRUE(runUntil([&] { return presses.size() == 1; })) << logText();
  // The mirror must have seen the silent level before it comes back.
  CountingListener level;
  ASSERT_EQ(hw().addPropertyListener(source(), kInputVolumeAddress, queue_, level.listener),
            kNoErr);
  runPending();
  level.calls = 0;
  ASSERT_NO_FATAL_FAILURE(pactl({"set-source-volume", "jabra_in", "0"}));
  ASSERT_TRUE(runUntil([&] { return level.calls > 0; })) << logText();
  ASSERT_NO_FATAL_FAILURE(pactl({"set-source-volume", "jabra_in", "50%"}));
  ASSERT_TRUE(runUntil([&] { return !serverMuted(); })) << logText();
  ASSERT_TRUE(runUntil([&] { return presses.size() == 2; })) << logText();
  EXPECT_EQ(presses.back(), JabraMonitor::ButtonEvent::unmuted);
  EXPECT_TRUE(near(inputVolume(source()), 0.5F));
}

TEST_F(PulseAudioHardwareTest, RecordingStreamFiresTheRunningListener) {
  if (!test_support::haveProgram("parec")) GTEST_SKIP() << "parec is not installed";
  const AudioObjectID id = source();
  CountingListener runningListener;
  CountingListener volume;
  ASSERT_EQ(
      hw().addPropertyListener(id, kRunningSomewhereAddress, queue_, runningListener.listener),
      kNoErr);
  ASSERT_EQ(hw().addPropertyListener(id, kInputVolumeAddress, queue_, volume.listener), kNoErr);

  {
    SpawnedProgram recording;
    ASSERT_TRUE(recording.start({"parec", "-d", "jabra_in"}, "/dev/null"));
    EXPECT_TRUE(runUntil([&] { return runningListener.calls > 0 && running(id) == 1U; }))
        << logText();
    runPending();
    EXPECT_EQ(volume.calls, 0) << "a change of state alone is no change of volume";
    EXPECT_EQ(running(monitor()), 0U);
    runningListener.calls = 0;
  }
  EXPECT_TRUE(runUntil([&] { return runningListener.calls > 0 && running(id) == 0U; }));
}

TEST_F(PulseAudioHardwareTest, UnloadingTheSourceModuleRemovesTheDevice) {
  const AudioObjectID id = source();
  CountingListener list;
  ASSERT_EQ(
      hw().addPropertyListener(kAudioObjectSystemObject, kDeviceListAddress, queue_, list.listener),
      kNoErr);
  const auto modules = server_->pactl({"list", "short", "modules"}).output;
  std::smatch module;
  ASSERT_TRUE(std::regex_search(modules, module,
                                std::regex(R"((\d+)\tmodule-null-source\tsource_name=jabra_in)")))
      << modules;
  ASSERT_NO_FATAL_FAILURE(pactl({"unload-module", module[1].str()}));

  ASSERT_TRUE(runUntil([&] {
    const auto ids = devices();
    return list.calls > 0 && std::find(ids.begin(), ids.end(), id) == ids.end();
  }));
  EXPECT_EQ(devices().size(), 2U);
  EXPECT_FALSE(hw().hasProperty(id, kInputVolumeAddress));
  EXPECT_EQ(inputVolume(id), std::nullopt);
  EXPECT_EQ(source(), 0U);
}

TEST_F(PulseAudioHardwareTest, SourceRemovedBeforeItsInfoArrivesNeverAppears) {
  // Both commands finish before the adapter reads its events, so it learns of the new source
  // and of its removal before the server can answer the question about it.
  const auto loaded = server_->pactl(
      {"load-module", "module-null-source", "source_name=transient", "description=Transient"});
  ASSERT_EQ(loaded.exitStatus, 0) << loaded.output;
  ASSERT_NO_FATAL_FAILURE(
      pactl({"unload-module", loaded.output.substr(0, loaded.output.find('\n'))}));
  const auto sentinel = server_->pactl(
      {"load-module", "module-null-source", "source_name=sentinel", "description=Sentinel"});
  ASSERT_EQ(sentinel.exitStatus, 0) << sentinel.output;

  EXPECT_TRUE(runUntil([&] { return find("Sentinel", true).has_value(); }));
  for (const auto id : devices()) EXPECT_NE(name(id), "Transient");
  EXPECT_EQ(devices().size(), 4U);
  pactl({"unload-module", sentinel.output.substr(0, sentinel.output.find('\n'))});
}

TEST_F(PulseAudioHardwareTest, ServerRestartEmptiesAndRefillsTheMirrorUnderNewIds) {
  const auto before = devices();
  ASSERT_EQ(before.size(), 3U);
  const AudioObjectID oldSource = source();
  CountingListener list;
  CountingListener oldVolume;
  ASSERT_EQ(
      hw().addPropertyListener(kAudioObjectSystemObject, kDeviceListAddress, queue_, list.listener),
      kNoErr);
  ASSERT_EQ(hw().addPropertyListener(oldSource, kInputVolumeAddress, queue_, oldVolume.listener),
            kNoErr);

  server_->kill();
  ASSERT_TRUE(runUntil([&] { return list.calls > 0 && devices().empty(); })) << logText();
  EXPECT_FALSE(hw().isMirrorComplete());
  EXPECT_FALSE(hw().hasProperty(oldSource, kNameAddress));

  list.calls = 0;
  const std::string restarted = server_->start();
  ASSERT_TRUE(restarted.empty()) << restarted;
  ASSERT_TRUE(runUntil([&] { return list.calls > 0 && devices().size() == 3U; }, seconds(15)))
      << logText();
  EXPECT_TRUE(runUntil([&] { return hw().isMirrorComplete(); }));

  const auto after = devices();
  for (const auto id : after) {
    EXPECT_EQ(std::find(before.begin(), before.end(), id), before.end())
        << "identifier " << id << " was used before the restart";
  }
  ASSERT_NE(source(), 0U);
  EXPECT_NE(monitor(), 0U);

  // Listeners belonged to the devices that went away; the new source starts without them.
  ASSERT_NO_FATAL_FAILURE(pactl({"set-source-volume", "jabra_in", "30%"}));
  ASSERT_TRUE(runUntil([&] { return near(inputVolume(source()), 0.3F); }));
  runPending();
  EXPECT_EQ(oldVolume.calls, 0);
}

TEST_F(PulseAudioHardwareTest, StartedBeforeTheServerItFillsTheMirrorOnceTheServerAppears) {
  hardware_.reset();
  server_->kill();
  hardware_ = std::make_unique<PulseAudioHardware>(log_);
  EXPECT_FALSE(hardware_->waitForFirstMirror(milliseconds(100)));
  EXPECT_TRUE(devices().empty());
  EXPECT_FALSE(hw().connectionFailure().empty()) << "why there is no server is told";
  EXPECT_EQ(hw().serverName(), std::nullopt);
  CountingListener list;
  ASSERT_EQ(
      hw().addPropertyListener(kAudioObjectSystemObject, kDeviceListAddress, queue_, list.listener),
      kNoErr);

  const std::string started = server_->start();
  ASSERT_TRUE(started.empty()) << started;
  EXPECT_TRUE(
      runUntil([&] { return hw().isMirrorComplete() && devices().size() == 3U && list.calls > 0; },
               seconds(15)))
      << logText();
  EXPECT_TRUE(hardware_->waitForFirstMirror(milliseconds(0)));
}

// Deliveries go through the queue given at registration; one that is still waiting there when
// the listener is removed, or when the adapter is destroyed, does not reach the listener.
TEST_F(PulseAudioHardwareTest, DeliveryWaitingInTheQueueIsDroppedAfterRemovalOrDestruction) {
  enum class Then { removeListener, destroyAdapter };
  struct Case {
    const char* name;
    Then then;
  } const cases[] = {{"listener removed", Then::removeListener},
                     {"adapter destroyed", Then::destroyAdapter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioObjectID id = source();
    fakes::FakeMainQueue held;
    CountingListener volume;
    ASSERT_EQ(hw().addPropertyListener(id, kInputVolumeAddress, held, volume.listener), kNoErr);
    ASSERT_NO_FATAL_FAILURE(
        pactl({"set-source-volume", "jabra_in", c.then == Then::removeListener ? "40%" : "70%"}));
    ASSERT_TRUE(runUntil([&] { return held.pendingCount() > 0; }));
    EXPECT_EQ(volume.calls, 0) << "delivered only through the queue";
    if (c.then == Then::removeListener) {
      ASSERT_EQ(hw().removePropertyListener(id, kInputVolumeAddress, held, volume.listener),
                kNoErr);
    } else {
      hardware_.reset();
    }
    held.drain();
    EXPECT_EQ(volume.calls, 0);
  }
}

}  // namespace
}  // namespace hushwick::linux_platform
