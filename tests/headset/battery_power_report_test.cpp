// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_process_launcher.h"
#include "headset/pmset_power_report.h"
#include "platform/power_report.h"

namespace hushwick {
namespace {

using fakes::FakeProcessLauncher;
using namespace std::string_literals;

TEST(PmsetPowerReport, RunsThePowerToolForAccessories) {
  FakeProcessLauncher launcher;
  launcher.script("/usr/bin/pmset", FakeProcessLauncher::Script::output("report"));
  PmsetPowerReport source(launcher);

  EXPECT_EQ(source.report(), PowerReport("report"));
  const auto calls = launcher.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].executable, "/usr/bin/pmset");
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-g", "accps"}));
}

TEST(PmsetPowerReport, HandsOnTheToolsBytesUnchanged) {
  // Decoding is the parser's business: ill-formed UTF-8, NUL and a missing final line feed pass.
  const std::string bytes = "-Jabra \xFF\xC0 80%; charging\n\0tail"s;
  FakeProcessLauncher launcher;
  launcher.script("/usr/bin/pmset", FakeProcessLauncher::Script::output(bytes));
  EXPECT_EQ(PmsetPowerReport(launcher).report(), PowerReport(bytes));
}

TEST(PmsetPowerReport, NoReportWhenTheToolCannotBeStarted) {
  FakeProcessLauncher missing;  // no /usr/bin/pmset on this system
  EXPECT_EQ(PmsetPowerReport(missing).report(), std::nullopt);

  FakeProcessLauncher failing;
  failing.script("/usr/bin/pmset", FakeProcessLauncher::Script::launchFailure());
  EXPECT_EQ(PmsetPowerReport(failing).report(), std::nullopt);
}

TEST(PmsetPowerReport, EmptyOutputIsAReportNotAFailure) {
  FakeProcessLauncher launcher;
  launcher.script("/usr/bin/pmset", FakeProcessLauncher::Script::output(""));
  EXPECT_EQ(PmsetPowerReport(launcher).report(), PowerReport(std::string()));
}

}  // namespace
}  // namespace hushwick
