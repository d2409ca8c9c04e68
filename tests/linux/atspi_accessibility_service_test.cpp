// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fakes/recording_log_sink.h"
#include "glib_test_support.h"
#include "linux/atspi/atspi_accessibility.h"
#include "linux/atspi/atspi_element.h"
#include "linux/atspi/atspi_trust_watcher.h"
#include "linux/system/system_clock.h"
#include "private_bus.h"
#include "private_session.h"
#include "teams/candidate_search.h"
#include "teams/teams_ui.h"

namespace hushwick::linux_platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::BusNameServer;
using test_support::PrivateBus;
using test_support::PrivateDesktopSession;
using testing::runUntil;

// The stand-in meeting window: its microphone button offers "Mute (Ctrl+Shift+M)" while live
// and "Unmute (Ctrl+Shift+M)" once pressed.
std::string meetingPage() {
  const auto page =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "e2e" / "meeting.html";
  return "file://" + page.string();
}

constexpr const char* kTrustCategory = "accessibility";
constexpr const char* kSwitchedOff =
    "Accessibility is off: Teams cannot be reached until it is switched on (\"Grant "
    "Accessibility…\")";
constexpr const char* kNoLauncher = "No accessibility bus: Teams cannot be reached";
constexpr const char* kSwitchedOn = "Accessibility is on";

// Waits until `done()` holds without ever running the main loop, so that nothing the
// applications send on their own (events) can reach this process: what changes must come from
// the reads themselves.
bool holdsWithoutMainLoop(const std::function<bool()>& done, seconds limit = seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The page changes in another process; give it a moment between reads.
    g_usleep(2000);
  }
  return true;
}

// One private desktop for the whole test program: libatspi and GLib's session connection both
// keep the buses they first reach, so a second desktop could not be reached anyway.
class DesktopEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    missing_ = PrivateDesktopSession::missingProgram();
    if (!missing_.empty()) return;
    session_ = std::make_unique<PrivateDesktopSession>();
    failure_ = session_->start();
  }
  void TearDown() override { session_.reset(); }

  // Skips or fails the calling test when the desktop is not there.
  [[nodiscard]] std::string missing() const { return missing_; }
  [[nodiscard]] std::string failure() const { return failure_; }
  PrivateDesktopSession& session() { return *session_; }

 private:
  std::string missing_;
  std::string failure_;
  std::unique_ptr<PrivateDesktopSession> session_;
};

auto* const desktop =
    dynamic_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

// The adapter and the core on top of it, with Chromium showing the meeting page. Each suite
// starts its own Chromium once and waits until the core finds the microphone button.
class ChromiumMeeting {
 public:
  ChromiumMeeting() : accessibility(log), context(accessibility, accessibility, log) {}

  // Empty on success, else what went wrong.
  std::string start() {
    if (!desktop->session().startChromium(meetingPage())) return "chromium could not be started";
    // Chromium registers on the accessibility bus, then loads the page; the button shows up
    // in its tree after both.
    if (!runUntil([&] { return TeamsUI::currentMuteState(context).has_value(); }, seconds(45))) {
      return "the meeting's microphone button never appeared:\n" + desktop->session().chromiumLog();
    }
    return {};
  }

  std::optional<RunningApplication> chromiumEntry() {
    const auto applications = accessibility.runningApplications();
    const auto found = std::find_if(
        applications.begin(), applications.end(), [](const RunningApplication& application) {
          return application.processIdentifier == desktop->session().chromiumPid();
        });
    if (found == applications.end()) return std::nullopt;
    return *found;
  }

  // Waits until the core reads `muted` from the button (the page renames it a moment after a
  // press, and the event that tells the cache arrives through the main loop).
  bool waitForMuteState(bool muted) {
    return runUntil([&] { return TeamsUI::currentMuteState(context) == muted; }, seconds(10));
  }

  // Before the adapter, which logs to it.
  fakes::RecordingLogSink log;
  AtspiAccessibility accessibility{log};
  TeamsUI::Context context;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop->missing().empty()) GTEST_SKIP() << desktop->missing() << " is not installed";
    ASSERT_TRUE(desktop->failure().empty()) << desktop->failure();
  }
};

class AtspiAccessibilityServiceTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    if (!desktop->missing().empty() || !desktop->failure().empty()) return;
    meeting_ = std::make_unique<ChromiumMeeting>();
    startFailure_ = meeting_->start();
  }
  static void TearDownTestSuite() {
    meeting_.reset();
    if (desktop->missing().empty() && desktop->failure().empty()) {
      desktop->session().killChromium();
    }
  }

  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(startFailure_.empty()) << startFailure_;
  }

  AtspiAccessibility& accessibility() { return meeting_->accessibility; }
  TeamsUI::Context& context() { return meeting_->context; }

  // The microphone button as the core finds it.
  TeamsUI::MicButton button() {
    auto application = TeamsUI::teamsApp(context());
    EXPECT_TRUE(application.has_value());
    if (!application) return TeamsUI::MicButton{accessibility().createApplication(-1), ""};
    auto found = TeamsUI::micButton(context(), *application);
    EXPECT_TRUE(found.has_value());
    if (!found) return TeamsUI::MicButton{*application, ""};
    return *found;
  }

  static std::unique_ptr<ChromiumMeeting> meeting_;
  static std::string startFailure_;
};

std::unique_ptr<ChromiumMeeting> AtspiAccessibilityServiceTest::meeting_;
std::string AtspiAccessibilityServiceTest::startFailure_;

TEST_F(AtspiAccessibilityServiceTest, ChromiumShowingTeamsIsListedWithItsNameWindowsAndProcess) {
  const auto entry = meeting_->chromiumEntry();
  ASSERT_TRUE(entry.has_value()) << "no running application has Chromium's process identifier";
  // What the browser shows of itself, unjudged: no bundle identifier, its name and toolkit, and
  // its window titled after the meeting's tab.
  EXPECT_EQ(entry->bundleIdentifier, std::nullopt);
  EXPECT_EQ(entry->name, std::optional<std::string>("Chromium"));
  EXPECT_EQ(entry->toolkit, std::optional<std::string>("Chromium"));
  EXPECT_TRUE(std::any_of(
      entry->windowTitles.begin(), entry->windowTitles.end(),
      [](const std::string& title) { return title == "Meeting | Microsoft Teams - Chromium"; }))
      << ::testing::PrintToString(entry->windowTitles);
  EXPECT_EQ(TeamsUI::recognise(*entry), TeamsUI::TeamsClient::browser);
  // The core chooses it among the running applications.
  EXPECT_TRUE(TeamsUI::teamsApp(context()).has_value());
}

TEST_F(AtspiAccessibilityServiceTest, ButtonAttributesReadAsTheirAccessibilityCounterparts) {
  const TeamsUI::MicButton found = button();
  ASSERT_TRUE(found.label.starts_with("Mute (") || found.label.starts_with("Unmute ("))
      << found.label;

  struct Case {
    const char* attribute;
    AXError code;
    std::optional<std::string> text;  // checked when the read succeeds
  } cases[] = {
      {"AXRole", kAXErrorSuccess, "AXButton"},
      {"AXDOMIdentifier", kAXErrorSuccess, "microphone-button"},
      {"AXTitle", kAXErrorSuccess, found.label},
      {"AXDescription", kAXErrorSuccess, ""},
      {"AXHelp", kAXErrorAttributeUnsupported, std::nullopt},
      {"AXValue", kAXErrorAttributeUnsupported, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    AttributeValue value;
    ASSERT_EQ(accessibility().copyAttributeValue(found.element, c.attribute, value), c.code);
    if (c.code != kAXErrorSuccess) continue;
    const auto* text = std::get_if<std::string>(&value);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, *c.text);
  }

  AttributeValue children;
  ASSERT_EQ(accessibility().copyAttributeValue(found.element, "AXChildren", children),
            kAXErrorSuccess);
  EXPECT_NE(std::get_if<std::vector<AccessibilityElement>>(&children), nullptr);
  EXPECT_EQ(accessibility().performAction(found.element, "AXShowMenu"), kAXErrorActionUnsupported);
}

TEST_F(AtspiAccessibilityServiceTest, ApplicationElementHasWindowsAndNoDOMIdentifier) {
  auto application = TeamsUI::teamsApp(context());
  ASSERT_TRUE(application.has_value());
  EXPECT_EQ(TeamsUI::string(context(), *application, "AXRole"), "AXApplication");
  AttributeValue value;
  EXPECT_EQ(accessibility().copyAttributeValue(*application, "AXDOMIdentifier", value),
            kAXErrorNoValue);

  AttributeValue children;
  ASSERT_EQ(accessibility().copyAttributeValue(*application, "AXChildren", children),
            kAXErrorSuccess);
  const auto* windows = std::get_if<std::vector<AccessibilityElement>>(&children);
  ASSERT_NE(windows, nullptr);
  ASSERT_FALSE(windows->empty());
  EXPECT_EQ(TeamsUI::string(context(), windows->front(), "AXRole"), "AXWindow");
}

TEST_F(AtspiAccessibilityServiceTest, SetMutedPressesTheButtonAndItsLabelTellsTheState) {
  ASSERT_EQ(TeamsUI::currentMuteState(context()), std::optional<bool>(false));
  meeting_->log.clear();

  ASSERT_EQ(TeamsUI::setMuted(context(), true), TeamsUI::Result::pressed);
  EXPECT_EQ(meeting_->log.messages("teams-ui"),
            std::vector<std::string>{"Pressed Teams mic button 'Mute (Ctrl+Shift+M)' -> 0"});
  ASSERT_TRUE(meeting_->waitForMuteState(true));
  EXPECT_EQ(TeamsUI::setMuted(context(), true), TeamsUI::Result::alreadyInSync);

  // Back to live, which also leaves the page as the other tests expect it.
  ASSERT_EQ(TeamsUI::setMuted(context(), false), TeamsUI::Result::pressed);
  EXPECT_TRUE(meeting_->waitForMuteState(false));
}

// What a press and a poll of the cached button cost, counted on the adapter's connections:
// the poll one exchange (the check, the role and the labels sent together), a press made while
// that reading is fresh one exchange too (its DoAction, and the check sent with it).
TEST_F(AtspiAccessibilityServiceTest, CachedPollAndCachedPressAreOneExchangeEach) {
  SystemClock clock;
  TeamsUI::Context clocked(accessibility(), accessibility(), meeting_->log, &clock);
  const auto newTurn = [] {
    while (g_main_context_iteration(nullptr, FALSE) != 0) {
    }
  };
  ASSERT_EQ(TeamsUI::currentMuteState(clocked), std::optional<bool>(false));
  // The first press looks the press action up.
  ASSERT_EQ(TeamsUI::setMuted(clocked, true), TeamsUI::Result::pressed);
  ASSERT_TRUE(runUntil([&] { return TeamsUI::currentMuteState(clocked) == true; }));

  newTurn();
  std::uint64_t before = accessibility().messagesSent();
  EXPECT_EQ(TeamsUI::currentMuteState(clocked), std::optional<bool>(true));
  EXPECT_EQ(accessibility().messagesSent() - before, 3U);

  before = accessibility().messagesSent();
  EXPECT_EQ(TeamsUI::setMuted(clocked, false), TeamsUI::Result::pressed);
  EXPECT_EQ(accessibility().messagesSent() - before, 2U);
  EXPECT_TRUE(runUntil([&] { return TeamsUI::currentMuteState(clocked) == false; }));
}

TEST_F(AtspiAccessibilityServiceTest, RelabelledButtonReadsItsNewLabelWithoutTheMainLoop) {
  ASSERT_EQ(TeamsUI::currentMuteState(context()), std::optional<bool>(false));
  const TeamsUI::MicButton found = button();
  // The page renames the button in its click handler; no event is ever delivered here.
  // Each try in a turn of its own, as every Teams operation of the program is (its worker's
  // main context runs between them): listing the applications begins one.
  const auto stateInNewTurn = [&] {
    TeamsUI::teamsApp(context());
    return TeamsUI::currentMuteState(context());
  };
  ASSERT_EQ(accessibility().performAction(found.element, "AXPress"), kAXErrorSuccess);
  EXPECT_TRUE(holdsWithoutMainLoop([&] { return stateInNewTurn() == true; }));
  ASSERT_EQ(accessibility().performAction(found.element, "AXPress"), kAXErrorSuccess);
  EXPECT_TRUE(holdsWithoutMainLoop([&] { return stateInNewTurn() == false; }));
}

TEST_F(AtspiAccessibilityServiceTest, UntrustedSessionIsRefusedUntilTrustIsAsked) {
  ASSERT_TRUE(desktop->session().setAccessibilityEnabled(false));
  ASSERT_TRUE(runUntil([&] { return !accessibility().isProcessTrusted(); }));
  EXPECT_EQ(TeamsUI::setMuted(context(), std::nullopt), TeamsUI::Result::notTrusted);
  EXPECT_EQ(TeamsUI::currentMuteState(context()), std::nullopt);

  accessibility().promptForTrust();
  EXPECT_TRUE(runUntil([&] { return accessibility().isProcessTrusted(); }));
  if (!accessibility().isProcessTrusted()) desktop->session().setAccessibilityEnabled(true);
}

// The switch flipped by another program (its own connection) is heard from the launcher's
// signal; reading it never asks the launcher, which would not answer while stopped.
TEST_F(AtspiAccessibilityServiceTest, TrustFlippedElsewhereIsHeardAndReadWithoutAsking) {
  GErrorSlot error;
  auto other = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      desktop->session().sessionBusAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  ASSERT_TRUE(other) << error.message();
  const auto flip = [&](bool enabled) {
    return adoptVariant(g_dbus_connection_call_sync(
               other.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
               "Set",
               g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled",
                             g_variant_new_boolean(enabled ? TRUE : FALSE)),
               nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)) != nullptr;
  };
  ASSERT_TRUE(runUntil([&] { return accessibility().isProcessTrusted(); }));

  ASSERT_TRUE(flip(false));
  EXPECT_TRUE(runUntil([&] { return !accessibility().isProcessTrusted(); }));
  ASSERT_TRUE(flip(true));
  EXPECT_TRUE(runUntil([&] { return accessibility().isProcessTrusted(); }));

  // The launcher stopped: a read that asked it would wait out its timeout and count as off.
  const auto owner = adoptVariant(g_dbus_connection_call_sync(
      other.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  ASSERT_TRUE(owner);
  guint32 launcher = 0;
  g_variant_get(owner.get(), "(u)", &launcher);
  ASSERT_GT(launcher, 0U);
  ASSERT_EQ(::kill(static_cast<pid_t>(launcher), SIGSTOP), 0);
  bool trusted = true;
  for (int i = 0; i < 3; ++i) trusted = trusted && accessibility().isProcessTrusted();
  ::kill(static_cast<pid_t>(launcher), SIGCONT);
  EXPECT_TRUE(trusted);
}

// Each change of the switch is logged once: not the polls that find it off, not a switch set to
// what it already is.
TEST_F(AtspiAccessibilityServiceTest, SwitchChangesAreLoggedOnceEach) {
  ASSERT_TRUE(runUntil([&] { return accessibility().isProcessTrusted(); }));
  const auto before = meeting_->log.messages(kTrustCategory).size();
  const auto since = [&] {
    auto lines = meeting_->log.messages(kTrustCategory);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    return lines;
  };

  ASSERT_TRUE(desktop->session().setAccessibilityEnabled(false));
  ASSERT_TRUE(runUntil([&] { return !accessibility().isProcessTrusted(); }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TeamsUI::currentMuteState(context()), std::nullopt);
  ASSERT_TRUE(desktop->session().setAccessibilityEnabled(false));
  ASSERT_TRUE(desktop->session().setAccessibilityEnabled(true));
  ASSERT_TRUE(runUntil([&] { return accessibility().isProcessTrusted(); }));
  ASSERT_TRUE(desktop->session().setAccessibilityEnabled(true));
  // Heard after the signals of the sets before it, which come from the same launcher.
  ASSERT_TRUE(desktop->session().setAccessibilityEnabled(false));
  ASSERT_TRUE(runUntil([&] { return !accessibility().isProcessTrusted(); }));
  EXPECT_EQ(since(), (std::vector<std::string>{kSwitchedOff, kSwitchedOn, kSwitchedOff}));

  ASSERT_TRUE(desktop->session().setAccessibilityEnabled(true));
  EXPECT_TRUE(runUntil([&] { return accessibility().isProcessTrusted(); }));
}

TEST_F(AtspiAccessibilityServiceTest, ProcessWithoutAccessibleApplicationGivesAFailingHandle) {
  // This test program is on the accessibility bus as a client, never as an application.
  const AccessibilityElement missing = accessibility().createApplication(getpid());
  AttributeValue value;
  for (const char* attribute : {"AXRole", "AXTitle", "AXChildren", "AXDOMIdentifier"}) {
    SCOPED_TRACE(attribute);
    EXPECT_EQ(accessibility().copyAttributeValue(missing, attribute, value),
              kAXErrorInvalidUIElement);
  }
  EXPECT_EQ(accessibility().performAction(missing, "AXPress"), kAXErrorInvalidUIElement);
}

// The watcher on a session bus of the test's own, where the real launcher runs only while the
// test has started it.
class AtspiTrustWatcherServiceTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(bus_.start(), "");
  }

  // The launcher with the switch as `a11y` says ("0" or "1"), kept off the test's display and
  // out of the desktop's runtime folder.
  std::string startLauncher(const char* a11y) {
    return launcher_.start(bus_,
                           {"env", "-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                            "XDG_RUNTIME_DIR=" + bus_.dir(), PrivateDesktopSession::kBusLauncher,
                            "--launch-immediately", std::string("--a11y=") + a11y},
                           "org.a11y.Bus", bus_.dir() + "/launcher.log");
  }

  std::optional<bool> launcherSays() {
    const auto reply = adoptVariant(g_dbus_connection_call_sync(
        bus_.connection(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr));
    if (!reply) return std::nullopt;
    GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr value(g_variant_get_variant(boxed.get()));
    return g_variant_get_boolean(value.get()) != 0;
  }

  PrivateBus bus_;
  BusNameServer launcher_;
  fakes::RecordingLogSink log_;
};

// A session without the launcher says so once; "Grant Accessibility…" made meanwhile switches it
// on as soon as the launcher is there; the launcher gone is said again.
TEST_F(AtspiTrustWatcherServiceTest, AMissingLauncherIsLoggedAndTheSwitchWaitsForIt) {
  AtspiTrustWatcher watcher(log_, bus_.connection());
  ASSERT_TRUE(runUntil([&] { return log_.messages(kTrustCategory).size() == 1; }));
  EXPECT_EQ(log_.messages(kTrustCategory), std::vector<std::string>{kNoLauncher});
  watcher.enable();
  EXPECT_FALSE(watcher.isEnabled());

  ASSERT_EQ(startLauncher("0"), "");
  ASSERT_TRUE(runUntil([&] { return watcher.isEnabled(); }));
  EXPECT_EQ(launcherSays(), true);

  ASSERT_TRUE(launcher_.stop());
  ASSERT_TRUE(runUntil([&] { return !watcher.isEnabled(); }));
  // The launcher's first answer (off) comes before it takes the switch-on.
  EXPECT_EQ(log_.messages(kTrustCategory),
            (std::vector<std::string>{kNoLauncher, kSwitchedOff, kSwitchedOn, kNoLauncher}));
}

// A program whose main loop starts late (a slow start-up on a loaded machine) finds its first
// questions past their time: the launcher, running all along and announcing nothing, is still
// found.
TEST_F(AtspiTrustWatcherServiceTest, AMainLoopThatStartsLateStillFindsTheRunningLauncher) {
  ASSERT_EQ(startLauncher("1"), "");
  AtspiTrustWatcher watcher(log_, bus_.connection());
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_TRUE(runUntil([&] { return watcher.isEnabled(); }));
  EXPECT_EQ(log_.messages(kTrustCategory), std::vector<std::string>{});
}

// A watcher destroyed while its connection is still starting (answers on the way, queued or
// unread) leaves nothing behind that could reach it: run under AddressSanitizer.
TEST_F(AtspiTrustWatcherServiceTest, AWatcherGoneMidStartUpLeavesNothingToRun) {
  ASSERT_EQ(startLauncher("1"), "");
  auto gone = std::make_unique<AtspiTrustWatcher>(log_, bus_.connection());
  gone->enable();
  fakes::RecordingLogSink stayingLog;
  AtspiTrustWatcher staying(stayingLog, bus_.connection());
  ASSERT_TRUE(runUntil([&] { return staying.isEnabled(); }));
  gone.reset();
  // The launcher's signal reaches every watcher's connection; only the one left hears it.
  GErrorSlot error;
  ASSERT_TRUE(adoptVariant(g_dbus_connection_call_sync(
      bus_.connection(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(FALSE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out())))
      << error.message();
  EXPECT_TRUE(runUntil([&] { return !staying.isEnabled(); }));
}

// Its own Chromium, which the test ends.
class AtspiVanishedApplicationServiceTest : public DesktopTest {};

TEST_F(AtspiVanishedApplicationServiceTest, ElementsOfAKilledApplicationFailAndTeamsIsGone) {
  ChromiumMeeting meeting;
  ASSERT_EQ(meeting.start(), "");
  ASSERT_TRUE(meeting.context.cached.has_value());
  const AccessibilityElement button = *meeting.context.cached;
  auto application = TeamsUI::teamsApp(meeting.context);
  ASSERT_TRUE(application.has_value());

  desktop->session().killChromium();
  // No main-loop iteration from here on: the cache has heard nothing of the exit, and still
  // holds the button's role, name and children.
  const auto applications = meeting.accessibility.runningApplications();
  EXPECT_TRUE(
      std::none_of(applications.begin(), applications.end(),
                   [](const RunningApplication& a) { return TeamsUI::recognise(a).has_value(); }));
  const AccessibilityElement* elements[] = {&button, &*application};
  for (const AccessibilityElement* element : elements) {
    for (const char* attribute : {"AXRole", "AXTitle", "AXDOMIdentifier", "AXChildren"}) {
      SCOPED_TRACE(attribute);
      AttributeValue value;
      EXPECT_EQ(meeting.accessibility.copyAttributeValue(*element, attribute, value),
                kAXErrorInvalidUIElement);
    }
  }
  EXPECT_EQ(meeting.accessibility.performAction(button, "AXPress"), kAXErrorInvalidUIElement);
  EXPECT_EQ(TeamsUI::currentMuteState(meeting.context), std::nullopt);
  EXPECT_EQ(TeamsUI::setMuted(meeting.context, true), TeamsUI::Result::teamsNotRunning);
}

// A page that changes under the walk: its microphone button appears only once "Show meeting
// controls" is pressed, and goes away when it is pressed itself.
class AtspiChangingPageServiceTest : public DesktopTest {
 protected:
  static constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Changing meeting | Microsoft Teams</title></head>
<body>
<button id="show-button" aria-label="Show meeting controls">Show</button>
<div id="controls"></div>
<script>
  document.getElementById('show-button').addEventListener('click', () => {
    const button = document.createElement('button');
    button.id = 'microphone-button';
    button.setAttribute('aria-label', 'Mute (Ctrl+Shift+M)');
    button.addEventListener('click', () => button.remove());
    document.getElementById('controls').appendChild(button);
  });
</script>
</body></html>
)";

  void TearDown() override {
    if (desktop->missing().empty() && desktop->failure().empty()) {
      desktop->session().killChromium();
    }
  }

  // The element titled `title`, found by the core's walk.
  std::optional<AccessibilityElement> elementTitled(TeamsUI::Context& context,
                                                    const std::string& title) {
    auto application = TeamsUI::teamsApp(context);
    if (!application) return std::nullopt;
    std::optional<AccessibilityElement> found;
    TeamsUI::walk(context, *application, [&](const AccessibilityElement& element, auto) {
      if (TeamsUI::string(context, element, "AXTitle") == title) found = element;
      return found.has_value();
    });
    return found;
  }
};

TEST_F(AtspiChangingPageServiceTest, WalkSeesAnAddedButtonAndARemovedOneFails) {
  const std::string page = desktop->session().dir() + "/changing.html";
  std::ofstream(page) << kPage;
  ASSERT_TRUE(desktop->session().startChromium("file://" + page));
  fakes::RecordingLogSink log;
  AtspiAccessibility accessibility(log);
  TeamsUI::Context context(accessibility, accessibility, log);
  // The trust state is heard through the main loop, which the reads below never run.
  ASSERT_TRUE(runUntil([&] { return accessibility.isProcessTrusted(); }));
  std::optional<AccessibilityElement> show;
  ASSERT_TRUE(
      runUntil([&] { return (show = elementTitled(context, "Show meeting controls")).has_value(); },
               seconds(45)))
      << desktop->session().chromiumLog();
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);

  // Content built after the first walks is found by the next one.
  ASSERT_EQ(accessibility.performAction(*show, "AXPress"), kAXErrorSuccess);
  ASSERT_TRUE(holdsWithoutMainLoop([&] { return TeamsUI::currentMuteState(context) == false; }));
  ASSERT_TRUE(context.cached.has_value());
  const AccessibilityElement held = *context.cached;
  EXPECT_EQ(TeamsUI::string(context, held, "AXDOMIdentifier"), "microphone-button");

  // Its own click removes it: every read of the held element fails from then on.
  ASSERT_EQ(accessibility.performAction(held, "AXPress"), kAXErrorSuccess);
  EXPECT_TRUE(holdsWithoutMainLoop([&] {
    TeamsUI::teamsApp(context);  // each try in a turn of its own, as every poll is
    AttributeValue value;
    return accessibility.copyAttributeValue(held, "AXRole", value) == kAXErrorInvalidUIElement;
  }));
  for (const char* attribute : {"AXTitle", "AXDOMIdentifier", "AXChildren"}) {
    SCOPED_TRACE(attribute);
    AttributeValue value;
    EXPECT_EQ(accessibility.copyAttributeValue(held, attribute, value), kAXErrorInvalidUIElement);
  }
  EXPECT_EQ(accessibility.performAction(held, "AXPress"), kAXErrorInvalidUIElement);
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
}

// A page with buttons, a toggle button and a check box at several depths, in a list and in a
// frame: the search by role must list exactly the elements a reading of the tree finds with
// those roles, in document order, each at its depth.
class AtspiRoleSearchServiceTest : public DesktopTest {
 protected:
  static constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Depths | Microsoft Teams</title></head>
<body>
<div role="toolbar" aria-label="Deep first">
  <div role="group" aria-label="Inner"><div role="group" aria-label="Innermost">
    <button aria-pressed="false">Deep toggle</button>
  </div></div>
  <button>In toolbar</button>
</div>
<button>Top</button>
<div role="checkbox" aria-checked="false" aria-label="Box"></div>
<ul><li>One</li><li><button>In list</button></li></ul>
<iframe title="Frame" srcdoc="<button>In frame</button><div role='group' aria-label='Frame group'><button>Deeper in frame</button></div>"></iframe>
<p>Last</p>
<div id="many" role="group" aria-label="Many"></div>
<script>
  // ?many=N: N more buttons, two levels down, after everything else; &label=L names them L and
  // their number; &top=1 puts a microphone button last, right in the page; &stage=1 puts one
  // in a group after them, as deep as the groups holding theirs (a meeting's participants);
  // &stage=2 one level deeper, as deep as their buttons; &frame=1 in a frame of its own, last.
  const query = new URLSearchParams(location.search);
  const many = Number(query.get('many') ?? 0);
  for (let i = 0; i < many; ++i) {
    const group = document.createElement('div');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', 'Group ' + i);
    const button = document.createElement('button');
    button.textContent = 'Many ' + i;
    if (query.has('label')) button.setAttribute('aria-label', query.get('label') + ' ' + i);
    group.appendChild(button);
    document.getElementById('many').appendChild(group);
  }
  if (query.has('stage')) {
    const stage = document.createElement('div');
    stage.setAttribute('role', 'group');
    stage.setAttribute('aria-label', 'Stage');
    let holder = stage;
    if (query.get('stage') === '2') {
      holder = document.createElement('div');
      holder.setAttribute('role', 'toolbar');
      holder.setAttribute('aria-label', 'Controls');
      stage.appendChild(holder);
    }
    const mic = document.createElement('button');
    mic.setAttribute('aria-label', 'Mute (Ctrl+Shift+M)');
    mic.textContent = 'Mic';
    holder.appendChild(mic);
    document.body.appendChild(stage);
  }
  if (query.get('frame') === '1') {
    const frame = document.createElement('iframe');
    frame.title = 'Call';
    frame.srcdoc = "<button>Leave</button><div role='toolbar' aria-label='Call controls'>" +
        "<button aria-label='Mute (Ctrl+Shift+M)'>Mic</button></div>";
    document.body.appendChild(frame);
  }
  if (query.get('top') === '1') {
    const mic = document.createElement('button');
    mic.setAttribute('aria-label', 'Mute (Ctrl+Shift+M)');
    mic.textContent = 'Mic';
    document.body.appendChild(mic);
  }
</script>
</body></html>
)";

  // The page above, written to the session's folder: its URL, with `query` after it.
  static std::string pageUrl(const std::string& query = "") {
    const std::string page = desktop->session().dir() + "/depths.html";
    std::ofstream(page) << kPage;
    return "file://" + page + query;
  }

  fakes::RecordingLogSink log;
  AtspiAccessibility accessibility{log};
  TeamsUI::Context context{accessibility, accessibility, log};

  void TearDown() override {
    if (desktop->missing().empty() && desktop->failure().empty()) {
      desktop->session().killChromium();
    }
  }

  struct Listed {
    std::string path;
    std::int64_t depth;
    std::string title;
    bool operator==(const Listed&) const = default;
  };

  static std::string pathOf(const AccessibilityElement& element) {
    const auto* atspi = element.as<AtspiElement>();
    return atspi != nullptr ? atspi->path() : "";
  }

  // The elements with a button's role under `root`, depth-first from its children reads.
  static void readTree(TeamsUI::Context& context, const AccessibilityElement& root,
                       std::int64_t depth, std::vector<Listed>& out) {
    AttributeValue children;
    if (context.accessibility.copyAttributeValue(root, "AXChildren", children) != kAXErrorSuccess) {
      return;
    }
    const auto* list = std::get_if<std::vector<AccessibilityElement>>(&children);
    if (list == nullptr) return;
    for (const auto& child : *list) {
      const auto role = TeamsUI::string(context, child, "AXRole");
      if (role == "AXButton" || role == "AXCheckBox") {
        out.push_back(
            {pathOf(child), depth + 1, TeamsUI::string(context, child, "AXTitle").value_or("")});
      }
      readTree(context, child, depth + 1, out);
    }
  }

  // Chromium on `url`, and its Teams page once the tree shows `lastTitle` among its buttons;
  // what a reading of that page lists.
  static std::optional<AccessibilityElement> showPage(TeamsUI::Context& context,
                                                      const std::string& url,
                                                      const std::string& lastTitle,
                                                      std::vector<Listed>& read) {
    if (!desktop->session().startChromium(url)) return std::nullopt;
    std::optional<AccessibilityElement> document;
    const bool shown = runUntil(
        [&] {
          const auto teams = TeamsUI::findTeams(context);
          if (!teams) return false;
          const auto roots = TeamsUI::searchRoots(context, *teams);
          if (roots.size() != 1) return false;
          document = roots.front();
          read.clear();
          readTree(context, *document, 0, read);
          return std::any_of(read.begin(), read.end(),
                             [&](const Listed& l) { return l.title == lastTitle; });
        },
        seconds(45));
    return shown ? document : std::nullopt;
  }

  static std::vector<AccessibilityElement> childrenOf(TeamsUI::Context& context,
                                                      const AccessibilityElement& element) {
    AttributeValue children;
    if (context.accessibility.copyAttributeValue(element, "AXChildren", children) !=
        kAXErrorSuccess) {
      return {};
    }
    auto* list = std::get_if<std::vector<AccessibilityElement>>(&children);
    return list != nullptr ? std::move(*list) : std::vector<AccessibilityElement>{};
  }

  static std::vector<Listed> search(TeamsUI::Context& context, const AccessibilityElement& root,
                                    AXError& code) {
    std::vector<FoundElement> found;
    code = context.accessibility.copyElementsWithRoles(root, TeamsUI::kButtonRoles,
                                                       TeamsUI::kNodeBudget, {}, found);
    std::vector<Listed> out;
    out.reserve(found.size());
    for (const auto& element : found) {
      out.push_back({pathOf(element.element), element.depth,
                     TeamsUI::string(context, element.element, "AXTitle").value_or("")});
    }
    return out;
  }
};

TEST_F(AtspiRoleSearchServiceTest, ListsTheTreesButtonsInDocumentOrderWithTheirDepths) {
  // The frame's document fills in after the page's: wait until the tree shows its deeper button.
  std::vector<Listed> read;
  const auto document = showPage(context, pageUrl(), "Deeper in frame", read);
  ASSERT_TRUE(document.has_value()) << desktop->session().chromiumLog();

  std::vector<std::string> titles;
  titles.reserve(read.size());
  for (const auto& listed : read) titles.push_back(listed.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Deep toggle", "In toolbar", "Top", "Box", "In list",
                                              "In frame", "Deeper in frame"}));

  AXError code = kAXErrorFailure;
  EXPECT_EQ(search(context, *document, code), read);
  EXPECT_EQ(code, kAXErrorSuccess);

  // From the application the browser's own controls come first, its window's page after them,
  // in the same order and at the depths the tree shows.
  auto application = TeamsUI::teamsApp(context);
  ASSERT_TRUE(application.has_value());
  std::vector<Listed> all;
  readTree(context, *application, 0, all);
  EXPECT_EQ(search(context, *application, code), all);
  EXPECT_EQ(code, kAXErrorSuccess);
  EXPECT_GT(all.size(), read.size());

  // The core chooses from them what its walk chooses: none qualifies here.
  EXPECT_EQ(TeamsUI::currentMuteState(context), std::nullopt);
}

TEST_F(AtspiRoleSearchServiceTest, FindsTheWindowsPageAsTheWalkThroughItsControlsDoes) {
  std::vector<Listed> read;
  const auto document = showPage(context, pageUrl(), "Deeper in frame", read);
  ASSERT_TRUE(document.has_value()) << desktop->session().chromiumLog();
  const auto application = TeamsUI::teamsApp(context);
  ASSERT_TRUE(application.has_value());

  // Per window: the pages a walk through the browser's controls meets (never entering a page),
  // and those the browser lists itself. The frame's document, inside the page, is in neither.
  std::vector<std::string> walked;
  const auto windows = childrenOf(context, *application);
  for (const auto& window : windows) {
    std::vector<AccessibilityElement> queue{window};
    for (std::size_t at = 0; at < queue.size(); ++at) {
      const AccessibilityElement element = queue[at];
      if (TeamsUI::string(context, element, "AXRole") == "AXWebArea") {
        walked.push_back(pathOf(element));
        continue;
      }
      for (auto& child : childrenOf(context, element)) queue.push_back(std::move(child));
    }
  }
  // A turn of its own, so that nothing the walk left to ask ahead is sent meanwhile.
  runUntil([] { return false; }, milliseconds(50));
  std::vector<std::string> listed;
  for (const auto& window : windows) {
    std::vector<AccessibilityElement> pages;
    const std::array<std::string_view, 1> roles = {"AXWebArea"};
    ASSERT_EQ(accessibility.copyFirstElementsWithRoles(window, roles, pages), kAXErrorSuccess);
    for (const auto& found : pages) {
      listed.push_back(pathOf(found));
      // In the turn that listed them by their role, that role and their titles (asked as they
      // were listed) cost no further message.
      const std::uint64_t before = accessibility.messagesSent();
      EXPECT_EQ(TeamsUI::string(context, found, "AXRole"), "AXWebArea");
      EXPECT_TRUE(TeamsUI::string(context, found, "AXTitle").has_value());
      EXPECT_EQ(accessibility.messagesSent(), before);
    }
  }
  // Chromium's untitled windows hold pages of their own, which the walk meets as well.
  EXPECT_NE(std::find(walked.begin(), walked.end(), pathOf(*document)), walked.end());
  EXPECT_EQ(listed, walked);

  // Once the turn is over, the page's role is asked again.
  runUntil([] { return false; }, milliseconds(50));
  const std::uint64_t before = accessibility.messagesSent();
  EXPECT_EQ(TeamsUI::string(context, *document, "AXRole"), "AXWebArea");
  EXPECT_GT(accessibility.messagesSent(), before);
}

TEST_F(AtspiRoleSearchServiceTest, ListsAsManyButtonsAsAPageHolds) {
  // More matches than are asked for their labels along with their parent.
  std::vector<Listed> read;
  const auto document = showPage(context, pageUrl("?many=1500"), "Many 1499", read);
  ASSERT_TRUE(document.has_value()) << desktop->session().chromiumLog();
  ASSERT_EQ(read.size(), 1507U);

  AXError code = kAXErrorFailure;
  EXPECT_EQ(search(context, *document, code), read);
  EXPECT_EQ(code, kAXErrorSuccess);
}

// With many look-alikes, the search judges candidates by their labels and learns depths only
// where they can matter; what it chooses on the real tree is still what the walk chooses.
TEST_F(AtspiRoleSearchServiceTest, AmongManyLookAlikesChoosesWhatTheWalkChooses) {
  struct Case {
    const char* name;
    const char* query;
    const char* lastTitle;
    bool found;
    std::size_t lookAlikes = 1500;
  } cases[] = {
      {"none qualifies", "?many=1500&label=Mute%20participant", "Mute participant 1499", false},
      {"the button shallower than them all", "?many=1500&label=Mute%20participant&top=1",
       "Mute (Ctrl+Shift+M)", true},
      {"the button as deep as the groups holding them",
       "?many=1500&label=Mute%20participant&stage=1", "Mute (Ctrl+Shift+M)", true},
      {"all of them qualify", "?many=1500&label=Mute%20microphone", "Mute microphone 1499", true},
      {"the button as deep as their buttons, after them",
       "?many=1500&label=Mute%20participant&stage=2", "Mute (Ctrl+Shift+M)", true},
      {"a few of them, and the button in a frame after them",
       "?many=40&label=Mute%20participant&frame=1", "Mute (Ctrl+Shift+M)", true, 40},
      {"a few of them, all qualifying", "?many=40&label=Mute%20microphone", "Mute microphone 39",
       true, 40},
      {"a few of them, and the button as deep as their buttons",
       "?many=40&label=Mute%20participant&stage=2", "Mute (Ctrl+Shift+M)", true, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Listed> read;
    const auto document = showPage(context, pageUrl(c.query), c.lastTitle, read);
    ASSERT_TRUE(document.has_value())
        << read.size() << " " << (read.empty() ? "" : read.back().title);
    ASSERT_GT(read.size(), c.lookAlikes);

    const auto walked = TeamsUI::walkForMicButton(context, *document);
    ASSERT_EQ(walked.has_value(), c.found);
    // A turn of its own, so that nothing the walk left to ask ahead is sent meanwhile.
    runUntil([] { return false; }, milliseconds(50));
    const auto search = TeamsUI::searchCandidates(context, *document);
    ASSERT_TRUE(search.answered);
    ASSERT_EQ(search.button.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(pathOf(search.button->element), pathOf(walked->element));
      EXPECT_EQ(search.button->label, walked->label);
    }
    desktop->session().killChromium();
  }
}

}  // namespace
}  // namespace hushwick::linux_platform
