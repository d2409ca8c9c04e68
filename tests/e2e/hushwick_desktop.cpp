// SPDX-License-Identifier: MIT
#include "hushwick_desktop.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <utility>

#include "glib_test_support.h"

namespace hushwick::test_support {

using linux_platform::GVariantPtr;

namespace {

// Runs a private desktop for end-to-end tests and plays the user's part on it. start() brings up
// the sound server, the session and system buses, the mocked services and a tray, in the order
// they depend on each other, and reports the first failure as text, with an empty string for
// success. Tests then move a simulated headset with pactl, open pages in Chromium and start the
// program itself, and read the outcome from its tray menu, its log and the notifications the mock
// recorded. Waiting goes through waitUntil(), which keeps the main context running between
// questions.
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kUPowerName = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kHeadsetBatteryPath =
    "/org/freedesktop/UPower/devices/headset_dev_00_1B_66_AA_BB_CC";
// python-dbusmock's control interface, served next to the mocked one on the same objects: through
// it the tests add objects, emit signals and read or clear the recorded calls.
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
// The PulseAudio source that stands for the headset. Loading, muting, recording and looking it up
// all go by this one name.
constexpr const char* kSource = "jabra_in";
// How a line of the program's log begins; the category and "] " follow it, as in "hushwick[tray]
// ".
constexpr const char* kLogPrefix = "hushwick[";

// The mock records every argument boxed in a variant, so the box is opened first. A value that is
// not a string gives an empty text instead of a GLib critical, and the result is copied before the
// unboxed value is released.
std::string text(GVariant* boxed) {
  const GVariantPtr value(g_variant_get_variant(boxed));
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) != 0
             ? g_variant_get_string(value.get(), nullptr)
             : "";
}

}  // namespace

HushwickDesktop::HushwickDesktop(std::string program, std::string pages, Tray tray, Display display)
    : program_(std::move(program)),
      pages_(std::move(pages)),
      trayKind_(tray),
      session_(display),
      page_(std::make_unique<MeetingPage>(-1)) {
  // The program logs to standard error only when it is not started by the journal.
  unsetenv("JOURNAL_STREAM");
}

// The program ends first, while the tray, the buses and the sound server it talks to are still up.
// The mocked services end last, so that nothing stopped before them loses its server while it
// shuts down.
HushwickDesktop::~HushwickDesktop() {
  hushwick_.stop(SIGTERM);
  call_.stop();
  tray_.stop();
  panel_.stop();
  page_.reset();
  session_.killChromium();
  upower_.stop();
  notificationServer_.stop();
}

// Names the first thing that is not installed, or nothing. The panel is asked for just when the
// tray is the panel's, so that other tests do not depend on it.
std::string HushwickDesktop::missingProgram(Tray tray, Display display) {
  if (auto missing = PrivateDesktopSession::missingProgram(display); !missing.empty()) {
    return missing;
  }
  if (tray == Tray::panel) {
    if (auto missing = Panel::missingProgram(Panel::Kind::xfce); !missing.empty()) return missing;
  }
  for (const char* program : {"pulseaudio", "pactl", "parec"}) {
    if (!haveProgram(program)) return program;
  }
  if (dbusmockPython().empty()) return "python3-dbusmock";
  return {};
}

std::string HushwickDesktop::start() {
  if (!haveProgram(program_)) return program_ + " is not built";
  if (auto failure = pulse_.start(); !failure.empty()) return failure;
  if (auto failure = session_.start(); !failure.empty()) return failure;
  if (auto failure = systemBus_.start(); !failure.empty()) return "system bus: " + failure;
  // Set before the UPower mock and the program start: they inherit it, and so meet on this private
  // bus and not on the machine's system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus_.address().c_str(), 1);
  if (!MeetingPage::connect()) return "the accessibility bus cannot be reached";

  // Both mocks use this interpreter as the first word of their command line, so it has to be known
  // before either starts.
  python_ = dbusmockPython();
  if (auto failure = startNotificationServer(); !failure.empty()) return failure;
  if (auto failure = startUPower(); !failure.empty()) return failure;
  if (trayKind_ == Tray::panel) {
    if (auto failure = panel_.start(Panel::Kind::xfce, false, dir()); !failure.empty()) {
      return "xfce4-panel: " + failure;
    }
    if (auto failure = tray_.follow(session_.sessionBusAddress()); !failure.empty()) {
      return "the panel's tray: " + failure;
    }
    // The panel brings the tray in this case, so the test's own tray host below is not started as
    // well.
    return {};
  }
  if (auto failure = tray_.start(session_.sessionBusAddress()); !failure.empty()) {
    return "tray host: " + failure;
  }
  return {};
}

// Does nothing while the server runs, so it can be called again to bring the server back after it
// was stopped.
std::string HushwickDesktop::startNotificationServer() {
  if (notificationServer_.running()) return {};
  return startMock(notificationServer_, session_.sessionConnection(),
                   {python_, "-m", "dbusmock", "--template", "notification_daemon"},
                   kNotificationsName, dir() + "/notification-server.log");
}

std::string HushwickDesktop::startUPower() {
  if (upower_.running()) return {};
  return startMock(upower_, systemBus_.connection(),
                   {python_, "-m", "dbusmock", "--system", "--template", "upower"}, kUPowerName,
                   dir() + "/upower.log");
}

// A started process is not yet a service: calls sent before it owns its bus name would fail. So
// this asks the bus until the name has an owner, and puts the server's log into the failure text.
std::string HushwickDesktop::startMock(SpawnedProgram& server, GDBusConnection* bus,
                                       const std::vector<std::string>& argv, const char* name,
                                       const std::string& log) {
  if (!server.start(argv, log)) return argv.front() + " could not be started";
  const bool owned = waitUntil([&] {
    // A server that has died will never own the name, so the wait ends at once; the check after
    // the wait tells this case from success.
    if (!server.running()) return true;
    const auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
    // GLib writes a whole gboolean here, which is wider than a C++ bool. It stays FALSE when the
    // call fails, so the asking goes on.
    gboolean has = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &has);
    return has != FALSE;
  });
  if (!owned || !server.running()) return std::string(name) + " did not start:\n" + readFile(log);
  return {};
}

// A blocking call of at most five seconds. Errors are not told apart: each gives an empty pointer.
// A method that returns nothing still answers with an empty tuple, so a non-null result means that
// the call succeeded.
GVariantPtr HushwickDesktop::call(GDBusConnection* bus, const char* name, const char* path,
                                  const char* interface, const char* method, GVariant* parameters) {
  // Taken over before the null check, so that the parameters are released on the early return too.
  auto arguments = linux_platform::adoptVariant(parameters);
  if (bus == nullptr) return {};
  return linux_platform::adoptVariant(
      g_dbus_connection_call_sync(bus, name, path, interface, method, arguments.get(), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

bool HushwickDesktop::plugInHeadset() {
  // A headset left plugged in by an earlier test is put back as a fresh one: live, at full
  // level, so that the mute flag the program may have set does not carry over.
  if (headsetPlugged()) {
    // Loading the module a second time would add another source, so the existing one is reset
    // instead.
    return pulse_.pactl({"set-source-mute", kSource, "0"}).exitStatus == 0 &&
           pulse_.pactl({"set-source-volume", kSource, "100%"}).exitStatus == 0;
  }
  // The quotes are part of the argument: the sound server splits a module's arguments at spaces
  // itself, and the description contains one.
  return pulse_
             .pactl({"load-module", "module-null-source", std::string("source_name=") + kSource,
                     R"(description="Jabra Speak2 75")"})
             .exitStatus == 0;
}

bool HushwickDesktop::unplugHeadset() {
  if (!headsetPlugged()) return true;
  // Given a name instead of an index, pactl unloads every instance of that module.
  return pulse_.pactl({"unload-module", "module-null-source"}).exitStatus == 0;
}

bool HushwickDesktop::headsetPlugged() const {
  const auto sources = pulse_.pactl({"list", "short", "sources"});
  // The short list separates its columns with tabs. With a tab on both sides only the exact name
  // matches: "jabra_in" is found, "jabra_in.monitor" is not.
  return sources.exitStatus == 0 &&
         sources.output.find(std::string("\t") + kSource + "\t") != std::string::npos;
}

bool HushwickDesktop::pressMute() {
  // A press on the headset shows as level 0; the server's mute flag is left as it was.
  return pulse_.pactl({"set-source-volume", kSource, "0"}).exitStatus == 0;
}

bool HushwickDesktop::pressUnmute() {
  // The headset is live again whichever way it was muted: by its level (a press on the headset)
  // or by the server's mute flag (hushwick's own mute, the desktop's mic-mute key).
  return pulse_.pactl({"set-source-mute", kSource, "0"}).exitStatus == 0 &&
         pulse_.pactl({"set-source-volume", kSource, kLiveVolume}).exitStatus == 0;
}

bool HushwickDesktop::pressBounce() {
  // Two short pactl runs, far within the time the program waits before believing a 0.
  return pressMute() && pressUnmute();
}

std::optional<HushwickDesktop::HeadsetInput> HushwickDesktop::headsetInput() const {
  const auto volume = pulse_.pactl({"get-source-volume", kSource});
  const auto mute = pulse_.pactl({"get-source-mute", kSource});
  // The match points into volume.output, which therefore has to live until the number is read.
  // From "65536 / 100% / 0.00 dB" it takes the 100; with several channels, the first one's
  // percentage counts.
  std::smatch percent;
  if (volume.exitStatus != 0 || mute.exitStatus != 0 ||
      !std::regex_search(volume.output, percent, std::regex(R"(/\s*(\d+)%)"))) {
    return std::nullopt;
  }
  return HeadsetInput{std::stoi(percent[1].str()),
                      mute.output.find("Mute: yes") != std::string::npos};
}

bool HushwickDesktop::startCall() {
  // A call is a recorder holding the source open. The wait ends when the source's own line says
  // RUNNING (the dot does not cross a line end) or when the recorder has died, which the last
  // check turns into false.
  return call_.start({"parec", "-d", kSource}, dir() + "/call.log") && waitUntil([&] {
           const auto sources = pulse_.pactl({"list", "short", "sources"});
           return !call_.running() ||
                  std::regex_search(sources.output,
                                    std::regex(std::string(R"(\t)") + kSource + R"(\t.*RUNNING)"));
         }) &&
         call_.running();
}

void HushwickDesktop::endCall() { call_.stop(); }

std::string HushwickDesktop::pageUrl(const std::string& name) const {
  // Full addresses such as "about:blank" pass unchanged; "call.html" becomes a file address inside
  // the pages folder, which has to be an absolute path.
  if (name.find("://") != std::string::npos || name.starts_with("about:")) return name;
  return "file://" + pages_ + "/" + name;
}

bool HushwickDesktop::showPage(const std::string& name,
                               const std::vector<std::string>& browserFlags) {
  // One browser at a time. This also resets page_, so that after a failed start it does not point
  // at the previous browser's process.
  closeBrowser();
  std::vector<std::string> window;
  if (trayKind_ == Tray::panel) {
    // No window manager places it: the browser takes the screen below the panel's strip.
    window = {"--window-position=0," + std::to_string(Panel::kHeight),
              "--window-size=" + std::to_string(PrivateDesktopSession::kScreenWidth) + "," +
                  std::to_string(PrivateDesktopSession::kScreenHeight - Panel::kHeight)};
  }
  window.insert(window.end(), browserFlags.begin(), browserFlags.end());
  if (!session_.startChromium(pageUrl(name), window)) return false;
  page_ = std::make_unique<MeetingPage>(session_.chromiumPid());
  // On the accessibility bus once its window has a title.
  return waitUntil([&] { return !page_->windowTitle().empty(); }, std::chrono::seconds(30));
}

void HushwickDesktop::closeBrowser() {
  session_.killChromium();
  // A page of no process: it finds no button.
  page_ = std::make_unique<MeetingPage>(-1);
}

bool HushwickDesktop::addHeadsetBattery(double percentage, std::uint32_t state) {
  // These are GVariant's format codes, not printf's: %d takes a double and %u a 32-bit unsigned
  // number, so the arguments must have exactly these types.
  return addHeadsetBattery(g_variant_new_parsed(
      "{'Type': <uint32 17>, 'PowerSupply': <false>, 'IsPresent': <true>, 'Vendor': <''>,"
      " 'Model': <'Jabra Speak2 75'>, 'Percentage': <%d>, 'State': <%u>,"
      " 'NativePath': <'/org/bluez/hci0/dev_00_1B_66_AA_BB_CC'>}",
      percentage, state));
}

bool HushwickDesktop::addHeadsetBattery(GVariant* properties) {
  const auto owned = linux_platform::adoptVariant(properties);
  // Clears the path for the new object, so that a battery can be added again with other values.
  // The result is ignored, as having no battery yet is normal.
  removeHeadsetBattery();
  // AddObject creates the device without UPower's own announcement, so DeviceAdded is sent
  // separately, and after it: a listener that reads the device on the signal finds it there.
  return call(systemBus_.connection(), kUPowerName, kUPowerPath, kMockInterface, "AddObject",
              g_variant_new_parsed("(%o, 'org.freedesktop.UPower.Device', %@a{sv}, @a(ssss) [])",
                                   kHeadsetBatteryPath, owned.get())) != nullptr &&
         call(systemBus_.connection(), kUPowerName, kUPowerPath, kMockInterface, "EmitSignal",
              g_variant_new_parsed("('org.freedesktop.UPower', 'DeviceAdded', 'o', [<%o>])",
                                   kHeadsetBatteryPath)) != nullptr;
}

bool HushwickDesktop::removeHeadsetBattery() {
  // The template's removal, which announces it.
  return call(systemBus_.connection(), kUPowerName, kUPowerPath, kMockInterface, "RemoveDevice",
              g_variant_new("(o)", kHeadsetBatteryPath)) != nullptr;
}

std::vector<HushwickDesktop::Notification> HushwickDesktop::notifications() {
  std::vector<Notification> out;
  const auto reply = call(session_.sessionConnection(), kNotificationsName, kNotificationsPath,
                          kMockInterface, "GetMethodCalls", g_variant_new("(s)", "Notify"));
  // The shape is checked before any child is taken, since asking GVariant for a child that is not
  // there is a programming error. Each record is a time and the list of arguments.
  if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a(tav))"))) return out;
  const GVariantPtr calls(g_variant_get_child_value(reply.get(), 0));
  for (gsize i = 0; i < g_variant_n_children(calls.get()); ++i) {
    const GVariantPtr one(g_variant_get_child_value(calls.get(), i));
    const GVariantPtr args(g_variant_get_child_value(one.get(), 1));
    // Notify takes eight arguments; the application's name is at 0, the summary at 3 and the body
    // at 4.
    if (g_variant_n_children(args.get()) != 8) continue;
    const GVariantPtr app(g_variant_get_child_value(args.get(), 0));
    const GVariantPtr summary(g_variant_get_child_value(args.get(), 3));
    const GVariantPtr body(g_variant_get_child_value(args.get(), 4));
    out.push_back({text(app.get()), text(summary.get()), text(body.get())});
  }
  return out;
}

bool HushwickDesktop::clearNotifications() {
  // A real notification server in place of ours (a desktop shell's) keeps no record to clear.
  if (!notificationServer_.running()) return true;
  return call(session_.sessionConnection(), kNotificationsName, kNotificationsPath, kMockInterface,
              "ClearCalls", nullptr) != nullptr;
}

std::string HushwickDesktop::startHushwick() {
  stopHushwick(SIGKILL);
  // Counted before the start, so that each run writes its own log and hushwickLogPath() already
  // names the new one.
  ++hushwickRuns_;
  // Taken before the start, so that earlier runs do not count: after two registrations, the wait
  // below needs a third.
  const std::size_t registered = tray_.registrations().size();
  if (!hushwick_.start({program_}, hushwickLogPath())) return program_ + " could not be started";
  // A program that ends early stops the wait too, and is reported with its status and log instead
  // of as a missing tray item.
  const bool shown =
      waitUntil([&] { return !hushwick_.running() || tray_.registrations().size() > registered; });
  if (!hushwick_.running()) {
    return "hushwick ended at start-up with status " +
           std::to_string(hushwick_.exitStatus().value_or(-1)) + ":\n" + hushwickLog();
  }
  if (!shown) return "hushwick's tray item never registered:\n" + hushwickLog();
  // Its first menu is there once the item answers with one.
  if (!waitForMenu([](const std::vector<std::string>& rows) { return !rows.empty(); })) {
    return "hushwick's menu never appeared:\n" + hushwickLog();
  }
  return {};
}

std::optional<int> HushwickDesktop::stopHushwick(int signal) { return hushwick_.stop(signal); }

std::string HushwickDesktop::hushwickLogPath() const {
  return dir() + "/hushwick-" + std::to_string(hushwickRuns_) + ".log";
}

std::string HushwickDesktop::hushwickLog() const { return readFile(hushwickLogPath()); }

// With a category, gives that category's messages without their prefix: for "tray",
// "hushwick[tray] ready" becomes "ready". With an empty one, gives whole lines of every category.
// Lines without the program's prefix are left out in both cases.
std::vector<std::string> HushwickDesktop::hushwickLogLines(const std::string& category) const {
  std::vector<std::string> lines;
  std::istringstream log(hushwickLog());
  const std::string wanted = category.empty() ? "" : kLogPrefix + category + "] ";
  for (std::string line; std::getline(log, line);) {
    if (!line.starts_with(kLogPrefix)) continue;
    if (wanted.empty()) {
      lines.push_back(line);
    } else if (line.starts_with(wanted)) {
      lines.push_back(line.substr(wanted.size()));
    }
  }
  return lines;
}

// The visible rows of the top level, in order, with "---" for a separator. No menu and an empty
// menu look the same here.
std::vector<std::string> HushwickDesktop::menuLabels() {
  std::vector<std::string> labels;
  const auto root = tray_.menu();
  if (!root) return labels;
  for (const auto& row : root->children) {
    if (!row.visible) continue;
    labels.push_back(row.type == "separator" ? "---" : row.label);
  }
  return labels;
}

// Gives a copy of the first visible row with this exact label, which stays valid after the fetched
// menu is gone.
std::optional<TrayHost::MenuItem> HushwickDesktop::menuRow(const std::string& label) {
  const auto root = tray_.menu();
  if (!root) return std::nullopt;
  for (const auto& row : root->children) {
    if (row.visible && row.label == label) return row;
  }
  return std::nullopt;
}

bool HushwickDesktop::waitForMenu(const std::function<bool(const std::vector<std::string>&)>& done,
                                  std::chrono::milliseconds limit) {
  // The menu is fetched anew for each question, and done() is given an empty list while there is
  // none, so it must cope with that.
  return waitUntil([&] { return done(menuLabels()); }, limit);
}

bool HushwickDesktop::activateRow(const std::string& label) {
  // Looked up at the moment of the click, so that the id comes from the menu as it is now.
  const auto row = menuRow(label);
  return row && tray_.activate(row->id);
}

bool HushwickDesktop::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  // Most conditions are questions to the program or the servers: asked every few tens of
  // milliseconds, with the main context running in between, so that asking does not keep the
  // program from answering.
  constexpr auto kPace = std::chrono::milliseconds(25);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    // Asked one last time, as the condition may have come true just at the limit. done() can thus
    // run twice in a row and must bear being repeated.
    if (now >= deadline) return done();
    // The last pause is cut to fit: with a limit of 60 ms the questions come at about 0, 25, 50
    // and 60 ms.
    const auto next = std::min(now + kPace, deadline);
    linux_platform::testing::runUntil([&] { return std::chrono::steady_clock::now() >= next; },
                                      limit);
  }
  return true;
}

// Builds the path from the environment at each call; whether the entry exists is for the caller to
// check.
std::string HushwickDesktop::autostartEntry() const {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return std::string(config != nullptr ? config : "") + "/autostart/io.hushwick.Hushwick.desktop";
}

}  // namespace hushwick::test_support
