// SPDX-License-Identifier: MIT
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/named_cases.h"
#include "glib_test_support.h"
#include "linux/system/glib_glue.h"
#include "linux/system/xdg_autostart_login_item.h"

namespace hushwick::linux_platform {
namespace {

using fakes::PrintTo;  // NOLINT(misc-unused-using-decls): found by gtest's printer

namespace fs = std::filesystem;
using testing::runUntil;

constexpr const char* kAppId = "io.hushwick.Hushwick";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const fs::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Restores an environment variable when the test is over.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// A private config home and home folder in a temporary folder.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GErrorSlot error;
    GCharPtr dir(g_dir_make_tmp("hushwick-autostart-XXXXXX", error.out()));
    ASSERT_TRUE(dir) << error.message();
    root_ = dir.get();
    configHome_ = root_ / "config";
    setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  [[nodiscard]] fs::path entryPath() const {
    return configHome_ / "autostart" / (std::string(kAppId) + ".desktop");
  }
  [[nodiscard]] XdgAutostartLoginItem item(const std::string& program = "/usr/bin/hushwick") const {
    return XdgAutostartLoginItem(kAppId, program);
  }

  SavedVariable savedConfigHome_{"XDG_CONFIG_HOME"};
  SavedVariable savedHome_{"HOME"};
  fs::path root_;
  fs::path configHome_;
};

struct FolderCase {
  const char* name;
  const char* xdgConfigHome;      // nullptr: unset
  const char* expectedUnderRoot;  // empty: taken as given
  const char* expectedAbsolute;
};

class AutostartFolder : public AutostartTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(AutostartFolder, FollowsXdgConfigHomeOnlyWhenItIsAbsolute) {
  const auto& c = GetParam();
  if (c.xdgConfigHome != nullptr) {
    setenv("XDG_CONFIG_HOME", c.xdgConfigHome, 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  const std::string expected = c.expectedAbsolute != nullptr
                                   ? std::string(c.expectedAbsolute)
                                   : (root_ / c.expectedUnderRoot).string();
  EXPECT_EQ(item().desktopFilePath(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    XdgAutostartLoginItem, AutostartFolder,
    ::testing::Values(
        FolderCase{"Set", "/srv/cfg", nullptr, "/srv/cfg/autostart/io.hushwick.Hushwick.desktop"},
        FolderCase{"Unset", nullptr, "home/.config/autostart/io.hushwick.Hushwick.desktop",
                   nullptr},
        FolderCase{"Empty", "", "home/.config/autostart/io.hushwick.Hushwick.desktop", nullptr},
        FolderCase{"Relative", "cfg", "home/.config/autostart/io.hushwick.Hushwick.desktop",
                   nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

struct ExecCase {
  const char* name;
  const char* program;
  const char* value;  // as it stands in the file
};

class ExecValue : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecValue, QuotesReservedCharactersDoublesPercentAndEscapesTheString) {
  EXPECT_EQ(XdgAutostartLoginItem::execValue(GetParam().program), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    XdgAutostartLoginItem, ExecValue,
    ::testing::Values(ExecCase{"Plain", "/usr/bin/hushwick", "/usr/bin/hushwick"},
                      ExecCase{"Space", "/opt/my apps/hushwick", "\"/opt/my apps/hushwick\""},
                      ExecCase{"BackslashBecomesFour", "/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
                      ExecCase{"Dollar", "/opt/$x", "\"/opt/\\\\$x\""},
                      ExecCase{"DoubleQuote", "/opt/\"q\"", "\"/opt/\\\\\"q\\\\\"\""},
                      ExecCase{"SingleQuoteNeedsNoBackslash", "/opt/it's", "\"/opt/it's\""},
                      ExecCase{"PercentAlone", "/opt/100%/hw", "/opt/100%%/hw"},
                      ExecCase{"NewlineAndTab", "/opt/a\nb\tc", "\"/opt/a\\nb\\tc\""}),
    [](const auto& param) { return std::string(param.param.name); });

// Folder names, around the program, that the desktop entry must hand back exactly.
struct ProgramCase {
  const char* name;
  const char* folder;
};

const ProgramCase kPrograms[] = {
    {"Plain", "hushwick"},
    {"Spaces", "with spaces"},
    {"DoubleQuote", "double\"quote"},
    {"SingleQuote", "single'quote"},
    {"Backslash", "back\\slash"},
    {"Dollar", "dollar$HOME"},
    {"Percent", "percent%u%%"},
    {"EveryReservedCharacter", "many `;&|*?#()<>~ in\ta row"},
};

class AutostartRoundTrip : public AutostartTest,
                           public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(AutostartRoundTrip, EntryGivesBackExactlyTheRegisteredProgram) {
  // A program that writes the path it was started by, $0, where the test can read it.
  const fs::path folder = root_ / "bin" / GetParam().folder;
  fs::create_directories(folder);
  const fs::path program = folder / "hushwick";
  const fs::path report = root_ / "started-as";
  writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + report.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

  auto loginItem = item(program.string());
  ASSERT_EQ(loginItem.registerLoginItem(), std::nullopt);
  EXPECT_TRUE(loginItem.isEnabled());

  GKeyFilePtr keyFile(g_key_file_new());
  ASSERT_TRUE(
      g_key_file_load_from_file(keyFile.get(), entryPath().c_str(), G_KEY_FILE_NONE, nullptr));
  const auto value = [&](const char* key) {
    GCharPtr v(g_key_file_get_string(keyFile.get(), "Desktop Entry", key, nullptr));
    return v ? std::string(v.get()) : std::string("<absent>");
  };
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_EQ(value("Name"), "Hushwick");
  EXPECT_EQ(value("X-GNOME-Autostart-enabled"), "true");
  EXPECT_EQ(value("Icon"), kAppId);
  EXPECT_EQ(value("Comment"),
            "Keeps the Teams microphone mute in step with the Jabra headset's mute button");
  // The panel must be up before the tray icon is: a delay of a few seconds, never none.
  GErrorSlot delayError;
  const gint delay = g_key_file_get_integer(keyFile.get(), "Desktop Entry",
                                            "X-GNOME-Autostart-Delay", delayError.out());
  EXPECT_FALSE(delayError) << delayError.message();
  EXPECT_GE(delay, 2);
  EXPECT_LE(delay, 10);

  // A reader undoes the string escapes (the key file did), then the field codes, then the
  // quoting, and must be left with exactly the program's path.
  const std::string exec = value("Exec");
  std::string commandLine;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      commandLine += exec[i];
      continue;
    }
    ASSERT_TRUE(i + 1 < exec.size() && exec[i + 1] == '%') << "a field code in " << exec;
    commandLine += '%';
    ++i;
  }
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(commandLine.c_str(), &argc, &argv, nullptr)) << commandLine;
  const GStrvPtr args(argv);
  ASSERT_EQ(argc, 1) << commandLine;
  EXPECT_EQ(args.get()[0], program.string());

  // GLib's loader looks for the program before it expands field codes, so it refuses an entry
  // whose path holds a doubled percent sign; it can only start the others.
  if (program.string().find('%') == std::string::npos) {
    auto info = GObjectRef<GDesktopAppInfo>::adopt(
        g_desktop_app_info_new_from_filename(entryPath().c_str()));
    ASSERT_TRUE(info) << "GLib rejected the entry:\n" << readFile(entryPath());
    GErrorSlot error;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
        << error.message();
    ASSERT_TRUE(runUntil([&] { return fs::exists(report) && !readFile(report).empty(); }))
        << "the program never started";
    EXPECT_EQ(readFile(report), program.string());
  }

  // Written by rename: no temporary file is left beside the entry.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(entryPath().parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{std::string(kAppId) + ".desktop"});
}

INSTANTIATE_TEST_SUITE_P(XdgAutostartLoginItem, AutostartRoundTrip, ::testing::ValuesIn(kPrograms),
                         [](const auto& param) { return std::string(param.param.name); });

struct EnabledCase {
  const char* name;
  const char* contents;  // nullptr: no entry
  bool enabled;
};

class AutostartEnabled : public AutostartTest, public ::testing::WithParamInterface<EnabledCase> {};

TEST_P(AutostartEnabled, FollowsTheEntry) {
  const auto& c = GetParam();
  if (c.contents != nullptr) {
    fs::create_directories(entryPath().parent_path());
    writeFile(entryPath(), c.contents);
  }
  EXPECT_EQ(item().isEnabled(), c.enabled);
}

constexpr const char* kEntry = "[Desktop Entry]\nType=Application\nName=Hushwick\nExec=/x\n";

INSTANTIATE_TEST_SUITE_P(
    XdgAutostartLoginItem, AutostartEnabled,
    ::testing::Values(
        EnabledCase{"NoEntry", nullptr, false}, EnabledCase{"PlainEntry", kEntry, true},
        EnabledCase{"Hidden", "[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n", false},
        EnabledCase{"HiddenFalse", "[Desktop Entry]\nType=Application\nExec=/x\nHidden=false\n",
                    true},
        EnabledCase{"GnomeDisabled", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n",
                    false},
        EnabledCase{"GnomeEnabled", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=true\n",
                    true},
        EnabledCase{"NotADesktopEntry", "[Something Else]\nExec=/x\n", false},
        EnabledCase{"Unreadable", "\x01garbage without groups", false}),
    [](const auto& param) { return std::string(param.param.name); });

// Session managers and "Startup Applications" tools read the entry by the desktop entry rules;
// the validator's hints (not only its errors) name keys that some of them ignore or misread.
TEST_F(AutostartTest, EntryPassesTheDesktopEntryValidatorWithoutAHint) {
  GCharPtr validator(g_find_program_in_path("desktop-file-validate"));
  if (!validator) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  ASSERT_EQ(item().registerLoginItem(), std::nullopt);

  std::string entry = entryPath().string();
  std::vector<gchar*> argv{validator.get(), entry.data(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GErrorSlot error;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                           &err, &status, error.out()))
      << error.message();
  const GCharPtr output(out);
  const GCharPtr errors(err);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output.get() << errors.get();
  EXPECT_STREQ(output.get(), "") << readFile(entryPath());
  EXPECT_STREQ(errors.get(), "");
}

TEST_F(AutostartTest, RegisteringReplacesASwitchedOffEntry) {
  fs::create_directories(entryPath().parent_path());
  writeFile(entryPath(), "[Desktop Entry]\nType=Application\nExec=/old\nHidden=true\n");
  auto loginItem = item();
  ASSERT_FALSE(loginItem.isEnabled());
  ASSERT_EQ(loginItem.registerLoginItem(), std::nullopt);
  EXPECT_TRUE(loginItem.isEnabled());
  EXPECT_EQ(readFile(entryPath()).find("Hidden"), std::string::npos);
}

TEST_F(AutostartTest, UnregisterRemovesTheEntryAndAnAbsentOneIsSuccess) {
  auto loginItem = item();
  EXPECT_EQ(loginItem.unregisterLoginItem(), std::nullopt) << "no folder at all";
  ASSERT_EQ(loginItem.registerLoginItem(), std::nullopt);
  ASSERT_TRUE(fs::exists(entryPath()));
  EXPECT_EQ(loginItem.unregisterLoginItem(), std::nullopt);
  EXPECT_FALSE(fs::exists(entryPath()));
  EXPECT_FALSE(loginItem.isEnabled());
  EXPECT_EQ(loginItem.unregisterLoginItem(), std::nullopt) << "already removed";
}

TEST_F(AutostartTest, FolderThatCannotBeCreatedIsAClearError) {
  // Root ignores permissions, so block the folder with a file instead.
  fs::create_directories(configHome_);
  writeFile(configHome_ / "autostart", "not a folder");
  auto loginItem = item();
  EXPECT_EQ(loginItem.registerLoginItem(),
            "Cannot create " + (configHome_ / "autostart").string() + ": Not a directory");
  EXPECT_FALSE(loginItem.isEnabled());
  EXPECT_EQ(loginItem.unregisterLoginItem(), std::nullopt) << "there is no entry to remove";
}

TEST_F(AutostartTest, EntryThatCannotBeReplacedOrRemovedIsAClearError) {
  fs::create_directories(entryPath());  // a folder where the entry belongs
  auto loginItem = item();
  EXPECT_EQ(loginItem.registerLoginItem(),
            "Cannot write " + entryPath().string() + ": Is a directory");
  EXPECT_EQ(loginItem.unregisterLoginItem(),
            "Cannot remove " + entryPath().string() + ": Is a directory");
  EXPECT_FALSE(loginItem.isEnabled());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(entryPath().parent_path())) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{std::string(kAppId) + ".desktop"})
      << "the temporary file was left behind";
}

TEST_F(AutostartTest, ProgramPathMustBeKnownAndAbsolute) {
  EXPECT_EQ(item("").registerLoginItem(), "Cannot find the path of the running program");
  EXPECT_EQ(item("bin/hushwick").registerLoginItem(),
            "The program's path is not absolute: bin/hushwick");
  EXPECT_FALSE(fs::exists(entryPath()));
}

TEST(XdgAutostartLoginItemDefaults, ProgramIsTheRunningExecutable) {
  const std::string path = XdgAutostartLoginItem::runningExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

}  // namespace
}  // namespace hushwick::linux_platform
