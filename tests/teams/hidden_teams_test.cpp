// SPDX-License-Identifier: MIT
#include "teams/hidden_teams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushwick {
namespace {

using TeamsUI::HiddenTeams;
using TeamsUI::TeamsClient;
using TeamsUI::TeamsForm;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What the user is told for each client: the program to quit, that the flag goes in the
// desktop entry's Exec= line or on the command line, and how the program is started.
TEST(HiddenTeamsTest, TheFixNamesTheProgramTheFlagAndWhereItGoes) {
  struct Case {
    const char* name;
    RunningApplication application;
    TeamsClient client;
    TeamsForm form;
    const char* command;
  } cases[] = {
      {"Chromium tab",
       {std::nullopt, 1, "Chromium", "Chromium", {"Meeting | Microsoft Teams - Chromium"}},
       TeamsClient::browser,
       TeamsForm::browserTab,
       "\"chromium --force-renderer-accessibility\""},
      {"Chrome tab",
       {std::nullopt,
        1,
        "Google Chrome",
        "Chromium",
        {"Meeting | Microsoft Teams - Google Chrome"}},
       TeamsClient::browser,
       TeamsForm::browserTab,
       "\"google-chrome --force-renderer-accessibility\""},
      {"Edge tab",
       {std::nullopt,
        1,
        "Microsoft Edge",
        "Chromium",
        {"Meeting | Microsoft Teams - Work - Microsoft Edge"}},
       TeamsClient::browser,
       TeamsForm::browserTab,
       "\"microsoft-edge --force-renderer-accessibility\""},
      {"Chrome web app",
       {std::nullopt, 1, "Google Chrome", "Chromium", {"Microsoft Teams"}},
       TeamsClient::browser,
       TeamsForm::webApp,
       "\"google-chrome --force-renderer-accessibility\""},
      {"teams-for-linux",
       {std::nullopt, 1, "teams-for-linux", "Chromium", {"Chat | Microsoft Teams"}},
       TeamsClient::application,
       TeamsForm::application,
       "\"teams-for-linux --force-renderer-accessibility\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HiddenTeams hidden = TeamsUI::hiddenTeams(c.application, c.client);
    EXPECT_EQ(hidden.form, c.form);
    EXPECT_EQ(hidden.program, *c.application.name);

    const std::string body = TeamsUI::hiddenNotificationBody(hidden);
    EXPECT_THAT(body, HasSubstr("Quit " + *c.application.name + " completely"));
    EXPECT_THAT(body, HasSubstr("--force-renderer-accessibility"));
    EXPECT_THAT(body, HasSubstr("Exec= line"));
    EXPECT_THAT(body, HasSubstr(c.command));
    if (c.form == TeamsForm::webApp) {
      EXPECT_THAT(body, HasSubstr("web app of Google Chrome"));
    } else {
      EXPECT_THAT(body, Not(HasSubstr("web app")));
    }
    EXPECT_EQ(TeamsUI::hiddenRow(hidden), "Teams hides its controls — restart " +
                                              *c.application.name +
                                              " with --force-renderer-accessibility");
  }
}

// The advice follows the browser family: a Chromium started while accessibility was off needs
// only a restart now that the switch is on; one whose pages stay empty on the bus, the flag;
// Firefox nothing to restart, but its own setting.
TEST(HiddenTeamsTest, TheAdviceFitsTheBrowserFamily) {
  struct Case {
    const char* name;
    HiddenTeams hidden;
    const char* row;
    const char* bodyHas;
    const char* bodyLacks;
    const char* fix;
    const char* fixWithTheSwitchOff;
  } cases[] = {
      {"Chromium started while accessibility was off",
       TeamsUI::hiddenTeamsWindow({{20, "Meeting | Microsoft Teams - Chromium", "Chromium"}}, {})
           .value(),
       "Teams hides its controls — quit Chromium and start it again",
       "Quit Chromium completely (every window) and start it again: started while accessibility "
       "is on, it shows its controls. Should they stay hidden, start it with "
       "--force-renderer-accessibility: add the flag to the Exec= line of its desktop entry",
       "about:config",
       "Quit Chromium completely and start it again (only if its pages then stay hidden, add "
       "--force-renderer-accessibility to its desktop entry's Exec= line).",
       "Switch accessibility on first (\"Grant Accessibility…\" in Hushwick's menu), then quit "
       "Chromium completely and start it again."},
      {"Chromium on the bus, its pages empty",
       TeamsUI::hiddenTeams({std::nullopt, 20, "Chromium", "Chromium", {"Microsoft Teams"}},
                            TeamsClient::browser),
       "Teams hides its controls — restart Chromium with --force-renderer-accessibility",
       "Quit Chromium completely (every window) and start it again with "
       "--force-renderer-accessibility",
       "started while accessibility is on",
       "Quit Chromium completely and start it again with --force-renderer-accessibility (in its "
       "desktop entry's Exec= line or on the command line).",
       "then quit Chromium completely and start it again."},
      {"Firefox ESR off the bus",
       TeamsUI::hiddenTeamsWindow(
           {{30, "Meeting | Microsoft Teams — Mozilla Firefox", "firefox-esr"}}, {})
           .value(),
       "Teams hides its controls — set accessibility.force_disabled to 0 in Firefox's "
       "about:config",
       "Firefox shows its controls by itself once accessibility is on, without a restart; as it "
       "still hides them, its own setting prevents it: open about:config, set "
       "accessibility.force_disabled to 0 (about:support lists it as \"Prevent Accessibility\") "
       "and restart Firefox.",
       "--force-renderer-accessibility",
       "In Firefox, open about:config, set accessibility.force_disabled to 0 (about:support lists "
       "it as \"Prevent Accessibility\") and restart Firefox.",
       "Switch accessibility on first (\"Grant Accessibility…\" in Hushwick's menu): Firefox "
       "then shows its controls within seconds, without a restart."},
      {"a Gecko browser on the bus, its pages empty",
       TeamsUI::hiddenTeams(
           {std::nullopt, 30, "Firefox", "Gecko", {"Meeting | Microsoft Teams — Mozilla Firefox"}},
           TeamsClient::browser),
       "Teams hides its controls — set accessibility.force_disabled to 0 in Firefox's "
       "about:config",
       "open about:config", "--force-renderer-accessibility",
       "In Firefox, open about:config, set accessibility.force_disabled to 0 (about:support lists "
       "it as \"Prevent Accessibility\") and restart Firefox.",
       "without a restart."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TeamsUI::hiddenRow(c.hidden), c.row);
    EXPECT_THAT(TeamsUI::hiddenNotificationBody(c.hidden), HasSubstr(c.bodyHas));
    EXPECT_THAT(TeamsUI::hiddenNotificationBody(c.hidden), Not(HasSubstr(c.bodyLacks)));
    EXPECT_EQ(TeamsUI::hiddenFix(c.hidden, true), c.fix);
    EXPECT_THAT(TeamsUI::hiddenFix(c.hidden, false), HasSubstr(c.fixWithTheSwitchOff));
  }
}

TEST(HiddenTeamsTest, ProgramsWithWindowsOffTheAccessibilityBusMustBeRestarted) {
  const std::vector<RunningApplication> onBus = {{std::nullopt, 10, "Files", "GTK", {"Home"}}};
  const std::vector<DesktopWindow> windows = {
      {10, "Home", "Org.gnome.Nautilus"}, {20, "Meeting | Microsoft Teams - Chromium", "Chromium"},
      {20, "chromium", "Chromium"},       {30, "Notes", "Gedit"},
      {0, "a helper window", ""},         {31, "More notes", "Gedit"},
  };

  EXPECT_THAT(TeamsUI::programsToRestart(windows, onBus), ElementsAre("Chromium (Teams)", "Gedit"));
  // Firefox joins the bus by itself once the switch is on: nothing to restart.
  EXPECT_THAT(TeamsUI::programsToRestart(
                  {{40, "Meeting | Microsoft Teams — Mozilla Firefox", "firefox-esr"}}, onBus),
              IsEmpty());
  EXPECT_THAT(TeamsUI::programsToRestart({windows[0]}, onBus), IsEmpty());
}

}  // namespace
}  // namespace hushwick
