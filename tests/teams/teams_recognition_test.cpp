// SPDX-License-Identifier: MIT
#include "teams/teams_recognition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "teams_fixture.h"

namespace hushwick {
namespace {

using TeamsUI::TeamsClient;

struct RecognitionCase {
  const char* name;
  RunningApplication application;
  std::optional<TeamsClient> client;
};

// Applications as the workspace shows them: the names and window titles that Teams clients
// and their look-alikes give on Linux, and bundle identifiers where the platform has them.
const RecognitionCase kRecognitionCases[] = {
    {"NewTeamsBundle", {"com.microsoft.teams2", 1}, TeamsClient::application},
    {"ClassicTeamsBundle", {"com.microsoft.teams", 1}, TeamsClient::application},
    {"BundleInOtherCase", {"com.microsoft.Teams", 1}, std::nullopt},
    {"LongerBundle", {"com.microsoft.teams2.helper", 1}, std::nullopt},
    {"TeamsForLinux",
     {std::nullopt, 1, "teams-for-linux", "Chromium", {"Chat | Microsoft Teams"}},
     TeamsClient::application},
    {"TeamsForLinuxBeforeThePageLoads",
     {std::nullopt, 1, "teams-for-linux", "Chromium", {}},
     TeamsClient::application},
    {"MicrosoftsOwnClient",
     {std::nullopt, 1, "Microsoft Teams", std::nullopt, {}},
     TeamsClient::application},
    {"ChromiumTab",
     {std::nullopt,
      1,
      "Chromium",
      "Chromium",
      {"Inbox - Mail", "Meeting with Ana | Microsoft Teams - Chromium"}},
     TeamsClient::browser},
    {"ChromeTab",
     {std::nullopt, 1, "Google Chrome", "Chromium", {"Meeting | Microsoft Teams - Google Chrome"}},
     TeamsClient::browser},
    {"EdgeTabWithProfile",
     {std::nullopt,
      1,
      "Microsoft Edge",
      "Chromium",
      {"Meeting | Microsoft Teams and 2 more pages - Work - Microsoft Edge"}},
     TeamsClient::browser},
    {"InstalledWebApp",
     {std::nullopt, 1, "Chromium", "Chromium", {"Microsoft Teams"}},
     TeamsClient::browser},
    {"InstalledWebAppInAMeeting",
     {std::nullopt, 1, "Google Chrome", "Chromium", {"Meeting | Microsoft Teams"}},
     TeamsClient::browser},
    {"BrowserWithOtherTabsInFront",
     {std::nullopt, 1, "Chromium", "Chromium", {"Microsoft Outlook - Chromium"}},
     std::nullopt},
    {"NameInOtherCase",
     {std::nullopt, 1, "microsoft teams", std::nullopt, {"microsoft teams - Chromium"}},
     std::nullopt},
    {"TeamSpeak", {std::nullopt, 1, "TeamSpeak", "Qt", {"TeamSpeak"}}, std::nullopt},
    {"TeamViewer", {std::nullopt, 1, "TeamViewer", "Qt", {"TeamViewer"}}, std::nullopt},
    {"TeamsWithASuffix",
     {std::nullopt, 1, "teams-for-linux-helper", std::nullopt, {}},
     std::nullopt},
    {"MicrosoftTeamWithoutS",
     {std::nullopt, 1, "Chromium", "Chromium", {"Microsoft Team - Chromium"}},
     std::nullopt},
    {"NothingKnown", {std::nullopt, 1}, std::nullopt},
};

class TeamsRecognitionTest : public testing::TestWithParam<RecognitionCase> {};

TEST_P(TeamsRecognitionTest, TellsTeamsAndItsFormFromWhatTheWorkspaceShows) {
  EXPECT_EQ(TeamsUI::recognise(GetParam().application), GetParam().client);
}

INSTANTIATE_TEST_SUITE_P(RealNames, TeamsRecognitionTest, testing::ValuesIn(kRecognitionCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class TeamsAppRecognitionTest : public TeamsFixture {};

TEST_F(TeamsAppRecognitionTest, TheFirstApplicationThatIsTeamsInAnyFormIsChosen) {
  apps.applications = {
      {std::nullopt, 1, "Chromium", "Chromium", {"Inbox - Mail - Chromium"}},
      {std::nullopt, 2, "Google Chrome", "Chromium", {"Meeting | Microsoft Teams - Google Chrome"}},
      {std::nullopt, 3, "teams-for-linux", "Chromium", {"Chat | Microsoft Teams"}},
  };

  ASSERT_TRUE(TeamsUI::teamsApp(context).has_value());
  EXPECT_EQ(ax.createdApplications, std::vector<std::int32_t>{2});
}

}  // namespace
}  // namespace hushwick
