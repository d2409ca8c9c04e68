// SPDX-License-Identifier: MIT
// The private folder against folders and links planted as another user would plant them: that
// user is played by "nobody" (files chowned to it, which needs root) or by modes that let
// anyone in.
#include "linux/system/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fakes/named_cases.h"
#include "linux/system/glib_glue.h"

namespace hushwick::linux_platform {
namespace {

namespace fs = std::filesystem;
using fakes::PrintTo;  // NOLINT(misc-unused-using-decls): found by gtest's printer

constexpr uid_t kNobody = 65534;
constexpr const char* kPrecious = "precious\n";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct stat lstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const GCharPtr dir(g_dir_make_tmp("hushwick-private-XXXXXX", nullptr));
    ASSERT_TRUE(dir);
    root = dir.get();
    victims = root + "/victims";
    fs::create_directory(victims);
    std::ofstream(victims + "/victim.txt") << kPrecious;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Plays another user: `path` becomes theirs. Without root there is no other user to be.
  void giveAway(const std::string& path) {
    if (geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
    ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
  }

  void expectVictimsUntouched() {
    EXPECT_EQ(readFile(victims + "/victim.txt"), kPrecious);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(victims)) ++entries;
    EXPECT_EQ(entries, 1U) << "something was written into the victims' folder";
  }

  std::string root;
  std::string victims;
};

enum class Planted {
  nothing,
  ownPrivateFolder,
  folderOpenToAll,
  folderOfAnotherUser,
  parentOpenToAll,
  stickyParentOpenToAll,
  linkAsTheFolder,
  linkOnTheWayByAnotherUser,
  ownLinkOnTheWay,
};

struct OpenCase {
  const char* name;
  Planted planted;
  bool used;
  const char* refusal;  // a part of the reason given
};

class Opening : public PrivateFolderTest, public ::testing::WithParamInterface<OpenCase> {};

// The folder asked for is root/hushwick/icons.
TEST_P(Opening, UsesOnlyAFolderNoOneElseCanChange) {
  const auto& c = GetParam();
  const std::string top = root + "/hushwick";
  switch (c.planted) {
    case Planted::nothing:
      break;
    case Planted::ownPrivateFolder:
      ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
      break;
    case Planted::folderOpenToAll:
      ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
      ASSERT_EQ(mkdir((top + "/icons").c_str(), 0700), 0);
      ASSERT_EQ(chmod((top + "/icons").c_str(), 0777), 0);
      break;
    case Planted::folderOfAnotherUser:
      ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
      ASSERT_EQ(mkdir((top + "/icons").c_str(), 0700), 0);
      giveAway(top + "/icons");
      break;
    case Planted::parentOpenToAll:
      ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
      ASSERT_EQ(chmod(top.c_str(), 0777), 0);
      giveAway(top);
      break;
    case Planted::stickyParentOpenToAll:
      ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
      ASSERT_EQ(chmod(top.c_str(), 01777), 0);
      break;
    case Planted::linkAsTheFolder:
      ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
      ASSERT_EQ(symlink(victims.c_str(), (top + "/icons").c_str()), 0);
      break;
    case Planted::linkOnTheWayByAnotherUser:
      ASSERT_EQ(symlink(victims.c_str(), top.c_str()), 0);
      giveAway(top);
      break;
    case Planted::ownLinkOnTheWay:
      ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0700), 0);
      ASSERT_EQ(symlink((root + "/elsewhere").c_str(), top.c_str()), 0);
      break;
  }
  if (IsSkipped()) return;

  std::string refusal;
  const auto folder = PrivateFolder::open(top + "/icons", refusal);
  if (c.used) {
    ASSERT_TRUE(folder) << refusal;
    EXPECT_EQ(folder->path(), top + "/icons");
    const auto st = lstatOf(top + "/icons");
    EXPECT_TRUE(S_ISDIR(st.st_mode) || c.planted == Planted::ownLinkOnTheWay);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 077, 0U) << "made open to others";
    EXPECT_EQ(folder->write("a.svg", "<svg/>"), std::nullopt);
    EXPECT_EQ(readFile(top + "/icons/a.svg"), "<svg/>");
  } else {
    EXPECT_FALSE(folder);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
  }
  expectVictimsUntouched();
}

// clang-format off
const OpenCase kOpenCases[] = {
    {"MissingFoldersAreMadePrivate", Planted::nothing, true, ""},
    {"OwnPrivateFolderIsUsed", Planted::ownPrivateFolder, true, ""},
    {"FolderWritableByOthersIsRefused", Planted::folderOpenToAll, false, "writable by others"},
    {"FolderOfAnotherUserIsRefused", Planted::folderOfAnotherUser, false, "belongs to user 65534"},
    {"ParentOfAnotherUserOpenToAllIsRefused", Planted::parentOpenToAll, false, "open to others"},
    {"StickyParentIsUsed", Planted::stickyParentOpenToAll, true, ""},
    {"LinkAsTheFolderIsRefused", Planted::linkAsTheFolder, false, "is a link"},
    {"LinkOnTheWayByAnotherUserIsRefused", Planted::linkOnTheWayByAnotherUser, false,
     "link made by user 65534"},
    {"OwnLinkOnTheWayIsFollowed", Planted::ownLinkOnTheWay, true, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Opening, ::testing::ValuesIn(kOpenCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PrivateFolderTest, WritesReplaceAPlantedLinkOrAnotherUsersFileWithoutFollowing) {
  std::string refusal;
  const auto folder = PrivateFolder::open(root + "/icons", refusal);
  ASSERT_TRUE(folder) << refusal;
  const std::string link = root + "/icons/linked.svg";
  const std::string foreign = root + "/icons/foreign.svg";
  ASSERT_EQ(symlink((victims + "/victim.txt").c_str(), link.c_str()), 0);
  std::ofstream(foreign) << "theirs";
  giveAway(foreign);
  if (IsSkipped()) return;

  EXPECT_EQ(folder->write("linked.svg", "<svg/>"), std::nullopt);
  EXPECT_EQ(folder->write("foreign.svg", "<svg/>"), std::nullopt);

  for (const auto& path : {link, foreign}) {
    SCOPED_TRACE(path);
    const auto st = lstatOf(path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(readFile(path), "<svg/>");
  }
  expectVictimsUntouched();
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root + "/icons")) ++entries;
  EXPECT_EQ(entries, 2U);
}

TEST_F(PrivateFolderTest, SubfoldersReplaceAPlantedLinkAndRefuseAnotherUsersFolder) {
  std::string error;
  const auto folder = PrivateFolder::open(root + "/icons", error);
  ASSERT_TRUE(folder) << error;
  ASSERT_EQ(symlink(victims.c_str(), (root + "/icons/hicolor").c_str()), 0);
  ASSERT_EQ(mkdir((root + "/icons/theirs").c_str(), 0755), 0);
  giveAway(root + "/icons/theirs");
  if (IsSkipped()) return;

  const auto hicolor = folder->subfolder("hicolor", error);
  ASSERT_TRUE(hicolor) << error;
  EXPECT_EQ(hicolor->write("index.theme", "[Icon Theme]\n"), std::nullopt);
  EXPECT_TRUE(S_ISDIR(lstatOf(root + "/icons/hicolor").st_mode));
  expectVictimsUntouched();

  EXPECT_FALSE(folder->subfolder("theirs", error));
  EXPECT_NE(error.find("belongs to user 65534"), std::string::npos) << error;
}

TEST_F(PrivateFolderTest, ATemporaryFolderIsPrivateAndGoesWithItsObject) {
  std::string error;
  auto folder = PrivateFolder::makeTemporary("hushwick-test", error);
  ASSERT_TRUE(folder) << error;
  const std::string path = folder->path();
  const auto st = lstatOf(path);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0U);
  const auto sub = folder->subfolder("hicolor", error);
  ASSERT_TRUE(sub) << error;
  EXPECT_EQ(sub->write("index.theme", "x"), std::nullopt);
  EXPECT_EQ(folder->write("a.svg", "y"), std::nullopt);

  folder.reset();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace hushwick::linux_platform
