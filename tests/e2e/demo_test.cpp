// SPDX-License-Identifier: MIT
// The demo as a new user runs it: hushwick-demo plays its whole story, and what it wrote is
// judged from the pictures: hushwick's icon on the panel in every screenshot, the menu's rows in
// each screenshot taken with the menu open, and one page that links every file written.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hushwick_desktop.h"
#include "panel_screen.h"
#include "spawned_program.h"

namespace hushwick::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The menu of one step as the demo printed it: rows with text, and separators.
struct PrintedMenu {
  int textRows = 0;
  int separators = 0;
};

// "NN. title" starts a step; "      | row" is one row of its menu.
std::map<std::string, PrintedMenu> printedMenus(const std::string& output) {
  std::map<std::string, PrintedMenu> menus;
  std::istringstream lines(output);
  std::string step;
  const std::regex heading(R"(^(\d\d)\. )");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, heading)) {
      step = match[1].str();
    } else if (!step.empty() && line.starts_with("      | ")) {
      if (line.find("────") != std::string::npos) {
        ++menus[step].separators;
      } else {
        ++menus[step].textRows;
      }
    }
  }
  return menus;
}

// The rows of a menu as a picture shows them: bands of text, and thin lines right across it.
struct DrawnMenu {
  int textRows = 0;
  int separators = 0;
};

DrawnMenu drawnMenu(const Screen& shot, const Screen::Box& menu) {
  // Inside the menu's border and shadow.
  constexpr int kInset = 3;
  const Screen::Box inner{menu.left + kInset, menu.top + kInset, menu.right - kInset,
                          menu.bottom - kInset};
  const double background = Screen::luma(shot.commonColour(inner));
  DrawnMenu drawn;
  int band = 0;
  const auto endBand = [&] {
    // A text row is as tall as its letters; a separator is a line or two of pixels.
    if (band >= 5) ++drawn.textRows;
    band = 0;
  };
  for (int y = inner.top; y < inner.bottom; ++y) {
    int ink = 0;
    int tinted = 0;
    for (int x = inner.left; x < inner.right; ++x) {
      const double difference = std::abs(Screen::luma(shot.at(x, y)) - background);
      if (difference > 50) ++ink;
      if (difference > 6) ++tinted;
    }
    if (tinted >= inner.width() * 9 / 10) {
      endBand();
      // One separator however many pixels thick.
      if (y == inner.top || [&] {
            int above = 0;
            for (int x = inner.left; x < inner.right; ++x) {
              if (std::abs(Screen::luma(shot.at(x, y - 1)) - background) > 6) ++above;
            }
            return above < inner.width() * 9 / 10;
          }()) {
        ++drawn.separators;
      }
    } else if (ink > 0) {
      ++band;
    } else {
      endBand();
    }
  }
  endBand();
  return drawn;
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = HushwickDesktop::missingProgram(HushwickDesktop::Tray::panel);
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
    out_ = fs::path(HUSHWICK_DEMO_OUTPUT);
    std::error_code ignored;
    fs::remove_all(out_, ignored);
    fs::create_directories(out_.parent_path());
  }

  fs::path out_;
};

TEST_F(DemoTest, EveryScreenshotShowsTheIconOnThePanelTheMenuShotsItsRowsAndThePageLinksAll) {
  // The demo starts its own private desktop; this process only reads what it wrote.
  SpawnedProgram demo;
  const std::string log = out_.string() + ".log";
  ASSERT_TRUE(demo.start({HUSHWICK_DEMO_PROGRAM, out_.string()}, log));
  const auto status = demo.waitForExit(std::chrono::steady_clock::now() + 240s);
  const std::string output = readFile(log);
  ASSERT_TRUE(status) << "the demo did not end within 240 s:\n" << output;
  ASSERT_EQ(*status, 0) << output;
  EXPECT_NE(output.find("The whole story on one page: " +
                        fs::absolute(out_ / "index.html").lexically_normal().string()),
            std::string::npos)
      << output;

  // Every file written, and the page that should link them all.
  std::set<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(out_)) {
    if (entry.is_regular_file()) written.insert(fs::relative(entry.path(), out_).string());
  }
  ASSERT_TRUE(written.contains("index.html"));
  const std::string page = readFile((out_ / "index.html").string());
  EXPECT_EQ(page.find("<script"), std::string::npos) << "the page needs no script";
  std::set<std::string> linked;
  const std::regex reference(R"re((?:src|href)="([^"]+)")re");
  for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) {
    linked.insert((*it)[1].str());
  }
  for (const auto& file : written) {
    if (file == "index.html") continue;
    EXPECT_TRUE(linked.contains(file)) << file << " is not on the page";
  }
  for (const auto& file : linked) {
    EXPECT_TRUE(written.contains(file)) << "the page links " << file << ", which is not there";
  }
  // The low battery's notification is shown beside the step that raised it.
  const std::size_t lowBattery = page.find("A new call starts on the low battery");
  ASSERT_NE(lowBattery, std::string::npos);
  EXPECT_NE(page.find("Jabra battery low: 29%", lowBattery), std::string::npos);

  const auto empty = Screen::load((out_ / "00-desktop-screen.png").string());
  ASSERT_TRUE(empty) << "no screenshot of the empty panel";
  const Screen::Box strip{0, 0, empty->width(), Panel::kHeight};
  const Screen::Box below{0, Panel::kHeight, empty->width(), empty->height()};
  const auto menus = printedMenus(output);

  std::set<std::string> withMenu;
  int screenshots = 0;
  const std::regex shotName(R"(^(\d\d)-(.+)-(screen|menu)\.png$)");
  for (const auto& file : written) {
    std::smatch name;
    if (!std::regex_match(file, name, shotName) || name[1] == "00") continue;
    SCOPED_TRACE(file);
    ++screenshots;
    const auto shot = Screen::load((out_ / file).string());
    ASSERT_TRUE(shot);

    // The icon is in the panel's tray: as the real-panel tests see it.
    ASSERT_GE(shot->changedPixels(*empty, strip), 30) << "no icon on the panel";
    const Screen::Box icon = shot->changedBox(*empty, strip);
    EXPECT_LE(icon.width(), Panel::kHeight);
    EXPECT_LE(icon.height(), Panel::kHeight);
    if (name[3] != "menu") continue;

    // The menu opens under the icon, and shows every row the program serves.
    withMenu.insert(name[2].str());
    const auto closed =
        Screen::load((out_ / (name[1].str() + "-" + name[2].str() + "-screen.png")).string());
    ASSERT_TRUE(closed) << "no screenshot of the step with the menu closed";
    ASSERT_GE(shot->changedPixels(*closed, below), 400) << "no menu below the panel";
    const Screen::Box menu = shot->changedBox(*closed, below);
    EXPECT_LE(menu.top, Panel::kHeight + 4) << "the menu is not along the panel";
    EXPECT_LE(menu.left, icon.right) << "the menu is not under the icon";
    EXPECT_GE(menu.right, icon.left) << "the menu is not under the icon";
    const auto printed = menus.find(name[1].str());
    ASSERT_NE(printed, menus.end()) << "the demo printed no menu for this step";
    const DrawnMenu drawn = drawnMenu(*shot, menu);
    EXPECT_EQ(drawn.textRows, printed->second.textRows) << "rows of text in the menu";
    EXPECT_EQ(drawn.separators, printed->second.separators) << "separators in the menu";
  }
  EXPECT_GE(screenshots, 11);
  EXPECT_EQ(withMenu,
            (std::set<std::string>{"start", "mute", "call", "teams-unmute", "low-battery-call"}))
      << "the steps the menu tells are shown with it open";
}

}  // namespace
}  // namespace hushwick::test_support
