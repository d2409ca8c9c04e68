// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "fakes/named_cases.h"
#include "headset/battery_monitor.h"

namespace hushwick {

void PrintTo(const BatteryMonitor::Reading& reading, std::ostream* os) {
  *os << "{level " << reading.level << ", charging " << std::boolalpha << reading.charging << "}";
}

namespace {

using Reading = BatteryMonitor::Reading;

// Lines around the headset's line in a typical report; none names the headset.
constexpr const char* kHeader = "Now drawing from 'AC Power'\n";
constexpr const char* kInternal =
    " -InternalBattery-0 (id=4653155)\t95%; charging; 0:42 remaining present: true\n";

std::string report(const std::string& headsetLine) {
  return std::string(kHeader) + kInternal + headsetLine + "\n";
}

struct Case {
  const char* name;
  std::string report;
  std::optional<Reading> expected;
};

const Case cases[] = {
    // The worked examples.
    {"discharging", report("-Jabra Speak2 75 (id=77) 80%; discharging; 3:10 remaining"),
     Reading{80, false}},
    {"charged", report("-Jabra Speak2 75 (id=77) 100%; charged"), Reading{100, true}},
    {"ac attached counts as charging",
     report("-Jabra Speak2 75 (id=77) 85%; AC attached; not charging"), Reading{85, true}},
    {"no space after semicolon", report("-Jabra Speak2 75 (id=77) 85%;Charging"),
     Reading{85, true}},
    {"space before semicolon", report("-Jabra Speak2 75 (id=77) 85% ; charging"), std::nullopt},

    // Which line.
    {"headset line first", "-Jabra Speak2 75 (id=77) 40%; discharging\n" + std::string(kInternal),
     Reading{40, false}},
    {"first naming line without percentage decides",
     report("-Jabra Link 380 (id=12) connected\n-Jabra Speak2 75 (id=77) 80%; charging"),
     std::nullopt},
    {"upper case name does not count", report("-JABRA Speak2 75 (id=77) 80%; charging"),
     std::nullopt},
    {"lower case name does not count", report("-jabra speak2 75 (id=77) 80%; charging"),
     std::nullopt},
    {"no headset line", std::string(kHeader) + kInternal, std::nullopt},
    {"empty report", "", std::nullopt},

    // Where in the line.
    {"two matches: the first wins", report("-Jabra 5%; charging; 50%; discharging"),
     Reading{5, true}},
    {"failed attempt, later match", report("-Jabra 80%; ; 70%; charging"), Reading{70, true}},
    {"semicolon then nothing", report("-Jabra Speak2 75 80%;"), std::nullopt},
    {"percent without digits", report("-Jabra Speak2 %; charging"), std::nullopt},
    {"tab and spaces before word", report("-Jabra 60%;\t  charging"), Reading{60, true}},
    {"word ends at white space", report("-Jabra 60%; charging now"), Reading{60, true}},
    {"punctuation belongs to the word", report("-Jabra 60%; charging,"), Reading{60, false}},

    // Level.
    {"above one hundred is kept", report("-Jabra Speak2 75 (id=77) 120%; charging"),
     Reading{120, true}},
    {"zero", report("-Jabra Speak2 75 0%; discharging"), Reading{0, false}},
    {"largest 64-bit level", report("-Jabra 9223372036854775807%; charging"),
     Reading{9223372036854775807, true}},
    {"one past 64 bits", report("-Jabra 9223372036854775808%; charging"), std::nullopt},
    {"twenty digits", report("-Jabra 99999999999999999999%; charging"), std::nullopt},
    {"twenty digits with leading zeros", report("-Jabra 00000000000000000080%; charging"),
     Reading{80, true}},

    // State words.
    {"Charging", report("-Jabra 50%; Charging"), Reading{50, true}},
    {"CHARGED", report("-Jabra 50%; CHARGED"), Reading{50, true}},
    {"ac", report("-Jabra 50%; ac"), Reading{50, true}},
    {"discharging", report("-Jabra 50%; discharging"), Reading{50, false}},
    {"finishing", report("-Jabra 50%; finishing charge"), Reading{50, false}},
    {"no", report("-Jabra 50%; no battery"), Reading{50, false}},

    // Line structure.
    {"no final line feed", std::string(kHeader) + kInternal + "-Jabra Speak2 75 33%; charging",
     Reading{33, true}},
    {"blank lines around", "\n\n" + std::string(kHeader) + "\n\n-Jabra 33%; charged\n\n\n",
     Reading{33, true}},
    {"carriage return before line feed", "-Jabra 33%; charging\r\n", Reading{33, true}},

    // Ill-formed UTF-8.
    {"ill-formed before the match", report("-Jabra Speak2 \xFF\xC0 75 80%; charging"),
     Reading{80, true}},
    {"ill-formed inside the state word", report("-Jabra 80%; charg\xFFing"), Reading{80, false}},
    {"state word is a replacement", report("-Jabra 80%; \xFF"), Reading{80, false}},
    {"ill-formed between percent and semicolon", report("-Jabra 80%\xFF; charging"), std::nullopt},
    {"ill-formed inside the name",
     report("-Ja\xFF"
            "bra 80%; charging"),
     std::nullopt},
    {"ill-formed line before", "\xC0\xAF garbage \xE2\x8C\n-Jabra 80%; ac\n", Reading{80, true}},
    // A truncated sequence right before a line feed must not swallow it: the first naming line
    // stays the one without a percentage.
    {"truncated sequence before line feed", "-Jabra dongle \xE2\x8C\n-Jabra 80%; charging\n",
     std::nullopt},
    {"valid non-ASCII kept", report("-Jabra Speak2 75 \xE2\x80\x94 80%; charging"),
     Reading{80, true}},
};

TEST(BatteryParse, ReadsTheFirstHeadsetLine) {
  for (const auto& c : cases) {
    EXPECT_EQ(BatteryMonitor::parseReport(c.report, "Jabra"), c.expected) << c.name;
  }
}

// Names that look like readings, each in the tool's own line for a headset at 80 % and
// charging (or at 40 % and discharging): the name changes nothing but the name.
struct HostileName {
  const char* name;
  std::string deviceName;
};
using fakes::PrintTo;  // NOLINT(misc-unused-using-decls): found by gtest's printer

const HostileName hostileNames[] = {
    {"a reading in the name", "Jabra Speak2 75 5%; discharging"},
    {"a reading without space", "Jabra 7%;discharging"},
    {"tab and line feed before a reading", "Jabra Speak2 75\t\n7%; discharging"},
    {"line feed before a reading", "Jabra Speak2 75\n7%; discharging"},
    {"carriage return and line feed", "Jabra Speak2 75\r\n5%; discharging"},
    {"name ending in a line feed", "Jabra 7%; discharging\n"},
    {"headset named on a second line", "Headset\nJabra 5%; discharging"},
    {"several line feeds", "Jabra\n\n5%;\ndischarging\n"},
    {"an id and a reading in the name", "Jabra (id=1)\t5%; discharging"},
    {"an unclosed id in the name", "Jabra (id=5%; discharging"},
    {"id, line feed and a reading", "Jabra (id=1)\n5%; discharging"},
    {"a level too large for 64 bits", "Jabra 99999999999999999999%; charging"},
    {"percent and semicolons only", "Jabra %;;%\t; %"},
    {"a charged state", "Jabra 100%; charged; AC"},
    {"a name longer than any reading",
     "Jabra " + std::string(600, '7') + "%; discharging " + std::string(600, ';')},
};

class BatteryParseHostileName : public ::testing::TestWithParam<HostileName> {};

TEST_P(BatteryParseHostileName, FiguresComeFromAfterTheName) {
  const std::string name = GetParam().deviceName;
  EXPECT_EQ(
      BatteryMonitor::parseReport(
          report(" -" + name + " (id=77)\t80%; charging; 2:10 remaining present: true"), "Jabra"),
      (Reading{80, true}));
  EXPECT_EQ(BatteryMonitor::parseReport(
                report(" -" + name + " (id=77)\t40%; discharging; present: true"), "Jabra"),
            (Reading{40, false}));
  // The headset's entry followed by another source's: the name's line feeds do not carry the
  // headset over to the other's figures.
  EXPECT_EQ(BatteryMonitor::parseReport(" -" + name + " (id=77)\t40%; discharging\n" + kInternal,
                                        "Jabra"),
            (Reading{40, false}));
}

INSTANTIATE_TEST_SUITE_P(, BatteryParseHostileName, ::testing::ValuesIn(hostileNames),
                         [](const ::testing::TestParamInfo<HostileName>& param) {
                           std::string name;
                           for (const char c : std::string(param.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

TEST(BatteryParse, ANameBrokenByLineFeedsStopsAtTheNextSource) {
  // The headset's name ends its entry without an id; the next line is another source's, whose
  // figures are not the headset's.
  EXPECT_EQ(
      BatteryMonitor::parseReport("-Jabra Link 380 connected\n" + std::string(kInternal), "Jabra"),
      std::nullopt);
  EXPECT_EQ(
      BatteryMonitor::parseReport("-Jabra Link 380\nconnected\n" + std::string(kInternal), "Jabra"),
      std::nullopt);
}

TEST(BatteryParse, NameMatchIsASubstringOfTheLine) {
  const std::string text = report("-Jabra Speak2 75 (id=77) 80%; discharging");
  EXPECT_EQ(BatteryMonitor::parseReport(text, "Speak2 75"), (Reading{80, false}));
  EXPECT_EQ(BatteryMonitor::parseReport(text, "InternalBattery"), (Reading{95, true}));
  EXPECT_EQ(BatteryMonitor::parseReport(text, "Evolve"), std::nullopt);
}

TEST(BatteryParse, LongLineGivesNoReadingInsteadOfExhaustingTheStack) {
  // Runs this long would make the regular-expression engine recurse past the thread's stack.
  const std::string digits(200'000, '7');
  const std::string spaces(200'000, ' ');
  const std::string word(200'000, 'x');
  EXPECT_EQ(BatteryMonitor::parseReport("-Jabra " + digits + "%; charging\n", "Jabra"),
            std::nullopt);
  EXPECT_EQ(BatteryMonitor::parseReport("-Jabra 5%;" + spaces + "charging\n", "Jabra"),
            std::nullopt);
  EXPECT_EQ(BatteryMonitor::parseReport("-Jabra 5%; " + word + "\n", "Jabra"), std::nullopt);
  // Long lines elsewhere in the report are never examined.
  EXPECT_EQ(BatteryMonitor::parseReport(word + "\n-Jabra 5%; charging\n", "Jabra"),
            (Reading{5, true}));
}

TEST(BatteryParse, LineOfOrdinaryLengthIsParsedWherever) {
  // Padding keeps the line within what is examined; the match sits at its very end.
  const std::string padding(400, '.');
  EXPECT_EQ(BatteryMonitor::parseReport("-Jabra " + padding + " 12%; charging", "Jabra"),
            (Reading{12, true}));
}

}  // namespace
}  // namespace hushwick

namespace hushwick {
namespace {

using State = PowerSourceState;

TEST(BatterySources, TheFirstSourceNamingTheHeadsetGivesTheReading) {
  const PowerSourceList machine = {
      {"SMP 5B10W13930", 81, State::charging},
      {"Jabra Speak2 75", 29, State::discharging},
      {"Jabra Link 380", 90, State::charging},
  };
  EXPECT_EQ(BatteryMonitor::readingOf(machine, "Jabra"), (Reading{29, false}));
  EXPECT_EQ(BatteryMonitor::readingOf(machine, "Link"), (Reading{90, true}));
  EXPECT_EQ(BatteryMonitor::readingOf(machine, "jabra"), std::nullopt) << "case-sensitive";
  EXPECT_EQ(BatteryMonitor::readingOf(machine, "Evolve"), std::nullopt);
  EXPECT_EQ(BatteryMonitor::readingOf({}, "Jabra"), std::nullopt);
}

TEST(BatterySources, ChargingIsChargingChargedOrOnExternalPower) {
  const struct {
    State state;
    bool charging;
  } states[] = {
      {State::charging, true},     {State::charged, true},  {State::acAttached, true},
      {State::discharging, false}, {State::unknown, false},
  };
  for (const auto& c : states) {
    EXPECT_EQ(BatteryMonitor::readingOf({{"Jabra", 50, c.state}}, "Jabra"),
              (Reading{50, c.charging}))
        << static_cast<int>(c.state);
  }
}

TEST(BatterySources, ANameThatLooksLikeAReadingIsOnlyAName) {
  for (const auto& hostile : hostileNames) {
    EXPECT_EQ(BatteryMonitor::readingOf({{hostile.deviceName, 80, State::charging}}, "Jabra"),
              (Reading{80, true}))
        << hostile.name;
  }
}

}  // namespace
}  // namespace hushwick
