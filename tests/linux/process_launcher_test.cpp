// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): mkdtemp is POSIX, not in <cstdlib>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "linux/system/posix_process_launcher.h"

namespace hushwick::linux_platform {
namespace {

namespace fs = std::filesystem;

// Small shell scripts in a private folder, run through the real launcher.
class PosixProcessLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hushwick-launcher-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string script(const std::string& name, const std::string& body,
                     fs::perms perms = fs::perms::owner_all) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
    return path.string();
  }

  PosixProcessLauncher launcher;
  fs::path dir_;
};

TEST_F(PosixProcessLauncherTest, ProgramThatCannotBeStartedIsALaunchFailure) {
  EXPECT_EQ(launcher.run((dir_ / "missing").string(), {}), std::nullopt);
  EXPECT_EQ(launcher.run(
                script("plain", "echo never", fs::perms::owner_read | fs::perms::owner_write), {}),
            std::nullopt);
  EXPECT_EQ(launcher.run(dir_.string(), {}), std::nullopt);
}

TEST_F(PosixProcessLauncherTest, PathIsNotSearched) {
  // "sh" is on every PATH, but only a path names a program here.
  EXPECT_EQ(launcher.run("sh", {"-c", "echo searched"}), std::nullopt);
}

TEST_F(PosixProcessLauncherTest, CollectsStandardOutputExactly) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"line", "printf '%s\\n' '-Jabra Speak2 75 (id=77) 80%; discharging'",
       "-Jabra Speak2 75 (id=77) 80%; discharging\n"},
      {"non-zero exit keeps output", "printf 'report\\n'; exit 3", "report\n"},
      {"killed by a signal keeps output", "printf 'partial'; kill -KILL $$", "partial"},
      {"no final line feed", "printf 'a\\nlast'", "a\nlast"},
      {"no output", "exit 0", ""},
      {"bytes, not text", R"(printf '\000\377\300x')", std::string("\0\xFF\xC0x", 4)},
      {"standard error is not collected", "echo to-stderr >&2; printf out", "out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher.run(script("tool", c.body), {}), c.expected) << c.name;
  }
}

TEST_F(PosixProcessLauncherTest, ArgumentsArriveVerbatimWithoutAShell) {
  const std::string tool = script("args", R"(printf '[%s]\n' "$0" "$@")");
  const std::vector<std::string> arguments = {
      "-g", "accps", "two words", "$HOME", "; echo injected", "*", "", R"('"\)"};
  std::string expected = "[" + tool + "]\n";
  for (const auto& a : arguments) expected += "[" + a + "]\n";
  EXPECT_EQ(launcher.run(tool, arguments), expected);
}

TEST_F(PosixProcessLauncherTest, OutputLargerThanAPipeIsReadCompletely) {
  // Far more than a pipe buffers (64 KiB): a launcher that waited for the exit before reading
  // would hang here.
  const std::string tool = script("large", "seq 1 300000; printf end");
  std::string expected;
  for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\n";
  expected += "end";
  const auto output = launcher.run(tool, {});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->size(), expected.size());
  EXPECT_TRUE(*output == expected);
}

TEST_F(PosixProcessLauncherTest, OutputIsReadUntilTheLastWriterClosesIt) {
  // A child of the tool that inherits its output keeps the pipe open after the tool exits; the
  // read waits for it, so its output is not lost.
  const std::string tool = script("forks", "(printf late) & printf early");
  const auto output = launcher.run(tool, {});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->size(), 9U);
  EXPECT_NE(output->find("early"), std::string::npos);
  EXPECT_NE(output->find("late"), std::string::npos);
}

}  // namespace
}  // namespace hushwick::linux_platform
