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

TEST(HiddenTeamsTest, ProgramsWithWindowsOffTheAccessibilityBusMustBeRestarted) {
  const std::vector<RunningApplication> onBus = {{std::nullopt, 10, "Files", "GTK", {"Home"}}};
  const std::vector<DesktopWindow> windows = {
      {10, "Home", "Org.gnome.Nautilus"}, {20, "Meeting | Microsoft Teams - Chromium", "Chromium"},
      {20, "chromium", "Chromium"},       {30, "Notes", "Gedit"},
      {0, "a helper window", ""},         {31, "More notes", "Gedit"},
  };

  EXPECT_THAT(TeamsUI::programsToRestart(windows, onBus), ElementsAre("Chromium (Teams)", "Gedit"));
  EXPECT_THAT(TeamsUI::programsToRestart({windows[0]}, onBus), IsEmpty());
}

}  // namespace
}  // namespace hushwick
