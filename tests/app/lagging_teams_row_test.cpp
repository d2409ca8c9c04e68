// SPDX-License-Identifier: MIT
// A Teams page out of sight whose reading may be old: the row under the status line, one
// notification per Teams process with the fix, and the headset left as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menu_content.h"
#include "coordinator_fixture.h"

namespace hushwick::testing {
namespace {

const TeamsUI::LaggingTeams kChromium{4242, "Chromium"};
const TeamsUI::LaggingTeams kChromiumAgain{4343, "Chromium"};
constexpr const char* kRow =
    "Teams out of sight may show an old state — start Chromium with "
    "--disable-backgrounding-occluded-windows";

using LaggingTeamsRowTest = MenuRowsFixture;

TEST_F(LaggingTeamsRowTest, EachLaggingTeamsIsToldOnceAndItsRowLastsWhileItLags) {
  make();
  teams.lagging = kChromium;
  teams.result = TeamsUI::Result::pressed;
  pressMute();
  ASSERT_EQ(rowTexts()[1], kRow);
  pressUnmute();
  setInCall(true);
  queue.advance(3.0);
  ASSERT_EQ(titles(), std::vector<std::string>{"Teams may show Hushwick an old state"});
  EXPECT_EQ(notifications.added[0].request.content.body,
            TeamsUI::laggingNotificationBody(kChromium));
  EXPECT_NE(notifications.added[0].request.content.body.find(
                "--disable-backgrounding-occluded-windows beside --force-renderer-accessibility"),
            std::string::npos);

  // A reading that may be old comes back as no reading: the poll waits its back-off.
  teams.lagging.reset();
  teams.state = false;
  queue.advance(MuteCoordinator::kSearchBackoff + 1.0);
  EXPECT_NE(rowTexts()[1], kRow) << "a current reading takes the row away";

  teams.lagging = kChromiumAgain;
  queue.advance(1.0);
  EXPECT_EQ(titles().size(), 2U) << "a new Teams process is told again";
}

}  // namespace
}  // namespace hushwick::testing
