// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "linux/system/glib_glue.h"
#include "linux/system/xdg_runtime_session_marks.h"

namespace hushwick::linux_platform {
namespace {

namespace fs = std::filesystem;

// A runtime folder of the test's own, gone with it.
class SessionMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const GCharPtr made(g_dir_make_tmp("hushwick-run-XXXXXX", nullptr));
    ASSERT_TRUE(made);
    dir = made.get();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path dir;
};

TEST_F(SessionMarksTest, AMarkIsNewOnceInTheSessionAndAgainInTheNext) {
  XdgRuntimeSessionMarks session(dir);
  EXPECT_TRUE(session.setOnce("told-no-tray"));
  EXPECT_FALSE(session.setOnce("told-no-tray"));
  EXPECT_TRUE(session.setOnce("another"));
  // Another copy of the program in the same session finds the mark.
  EXPECT_FALSE(XdgRuntimeSessionMarks(dir).setOnce("told-no-tray"));

  // The next login starts with an empty runtime folder.
  TearDown();
  fs::create_directories(dir);
  EXPECT_TRUE(XdgRuntimeSessionMarks(dir).setOnce("told-no-tray"));
}

TEST_F(SessionMarksTest, APlantedLinkCountsAsTheMarkAndIsNotFollowed) {
  const fs::path victim = dir / "victim";
  fs::create_symlink(victim, dir / "hushwick-told-no-tray");
  EXPECT_FALSE(XdgRuntimeSessionMarks(dir).setOnce("told-no-tray"));
  EXPECT_FALSE(fs::exists(victim)) << "the link was followed";
}

TEST_F(SessionMarksTest, WithoutARuntimeFolderEveryStartIsANewSession) {
  XdgRuntimeSessionMarks none("");
  EXPECT_TRUE(none.setOnce("told-no-tray"));
  EXPECT_TRUE(none.setOnce("told-no-tray"));
  // Nor one that is missing: nothing is remembered, so everything is told.
  XdgRuntimeSessionMarks missing((dir / "gone").string());
  EXPECT_TRUE(missing.setOnce("told-no-tray"));
}

}  // namespace
}  // namespace hushwick::linux_platform
