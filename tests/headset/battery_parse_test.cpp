#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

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
