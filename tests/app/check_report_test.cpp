// SPDX-License-Identifier: MIT
#include "app/check_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_accessibility.h"

namespace hushwick {
namespace {

using CheckReport::Line;
using CheckReport::Verdict;
using ::testing::HasSubstr;

struct Expected {
  Verdict teams;
  Verdict content;
  Verdict button;
};

TEST(CheckReportTest, TeamsLinesFollowWhatTheInspectionFound) {
  fakes::FakeAccessibility ax;
  const AccessibilityElement element = ax.element(ax.addElement());
  const TeamsUI::TeamsApplication chromium{
      element,
      TeamsUI::TeamsClient::browser,
      {std::nullopt, 31, "Chromium", "Chromium", {"Meeting | Microsoft Teams - Chromium"}}};
  const TeamsUI::HiddenTeams hiddenOnBus{31, "Chromium", TeamsUI::TeamsForm::browserTab, true};
  const TeamsUI::HiddenTeams offTheBus{32, "Chromium", TeamsUI::TeamsForm::browserTab, false};

  struct Case {
    const char* name;
    TeamsUI::Inspection inspection;
    bool accessibilityOn;
    Expected expected;
    const char* says;  // in one of the lines
  } cases[] = {
      {"everything there",
       {chromium, 240, TeamsUI::MicButton{element, "Unmute (Ctrl+Shift+M)"}, std::nullopt,
        std::nullopt},
       true,
       {Verdict::ok, Verdict::ok, Verdict::ok},
       "\"Unmute (Ctrl+Shift+M)\" (Teams is muted)"},
      {"a page without the button",
       {chromium, 12, std::nullopt, std::nullopt, std::nullopt},
       true,
       {Verdict::ok, Verdict::ok, Verdict::missing},
       "Join the meeting"},
      {"pages that stay empty",
       {chromium, 0, std::nullopt, hiddenOnBus, std::nullopt},
       true,
       {Verdict::ok, Verdict::problem, Verdict::missing},
       "--force-renderer-accessibility"},
      {"Teams off the accessibility bus",
       {std::nullopt, 0, std::nullopt, offTheBus, std::nullopt},
       true,
       {Verdict::problem, Verdict::problem, Verdict::missing},
       "Chromium (process 32) shows Teams but is not on the accessibility bus"},
      {"a page out of sight that cannot be brought up to date",
       {chromium, 240, TeamsUI::MicButton{element, "Mute (Ctrl+Shift+M)"}, std::nullopt,
        TeamsUI::LaggingTeams{31, "Chromium"}},
       true,
       {Verdict::ok, Verdict::ok, Verdict::problem},
       "start it again with --disable-backgrounding-occluded-windows beside "
       "--force-renderer-accessibility"},
      {"no Teams", {}, true, {Verdict::missing, Verdict::missing, Verdict::missing}, "Start Teams"},
      {"Teams in a background tab",
       {std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, true},
       true,
       {Verdict::missing, Verdict::missing, Verdict::missing},
       "Teams: missing — Teams is in a background tab — bring it to the front. Fix: Click Teams' "
       "tab"},
      {"accessibility off",
       {chromium, 0, std::nullopt, std::nullopt, std::nullopt},
       false,
       {Verdict::ok, Verdict::missing, Verdict::missing},
       "not read while accessibility is off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = CheckReport::teamsLines(c.inspection, c.accessibilityOn);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].verdict, c.expected.teams);
    EXPECT_EQ(lines[1].verdict, c.expected.content);
    EXPECT_EQ(lines[2].verdict, c.expected.button);
    std::string all;
    for (const auto& line : lines) {
      all += CheckReport::format(line) + "\n";
      if (line.verdict != Verdict::ok) {
        EXPECT_FALSE(line.fix.empty()) << line.link;
      }
    }
    EXPECT_THAT(all, HasSubstr(c.says));
  }
}

TEST(CheckReportTest, OnlyRequiredLinksDecideTheExitStatus) {
  const Line ok{"Session bus", Verdict::ok, "unix:path=/run/user/1000/bus"};
  Line noBattery{"Battery source", Verdict::missing, "no UPower device for the headset", "None."};
  noBattery.required = false;
  const Line noButton{"Microphone button", Verdict::missing, "none", "Join the meeting."};

  EXPECT_EQ(CheckReport::exitStatus({ok, noBattery}), 0);
  EXPECT_EQ(CheckReport::exitStatus({ok, noBattery, noButton}), 1);
  EXPECT_EQ(CheckReport::format(ok), "Session bus: ok — unix:path=/run/user/1000/bus");
  EXPECT_EQ(CheckReport::format(noButton),
            "Microphone button: missing — none. Fix: Join the meeting.");
}

}  // namespace
}  // namespace hushwick
