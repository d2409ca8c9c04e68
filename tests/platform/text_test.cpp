// SPDX-License-Identifier: MIT
#include "platform/text.h"

#include <gtest/gtest.h>

namespace hushwick {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpart) {
  // Cases after the Unicode standard's table of U+FFFD substitution (maximal subparts).
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ascii", "Jabra 80%", "Jabra 80%"},
      {"valid multibyte kept", "\xE2\x8C\x98 \xF0\x9F\x8E\xA7", "\xE2\x8C\x98 \xF0\x9F\x8E\xA7"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated three-byte at end", "a\xE2\x8C", "a\xEF\xBF\xBD"},
      {"truncated then ascii",
       "\xE2\x8C"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {"overlong two-byte: two replacements", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate: three replacements", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"F5 lead", "\xF5", "\xEF\xBF\xBD"},
      {"four-byte cut by a lead", "\xF0\x9F\x8E\xE2\x8C\x98", "\xEF\xBF\xBD\xE2\x8C\x98"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUtf8Lossy(c.input), c.expected) << c.name;
  }
}

TEST(Lowercased, FollowsTheUnicodeMapping) {
  EXPECT_EQ(lowercased("UNMUTE (\xE2\x8C\x98+Shift+M)"), "unmute (\xE2\x8C\x98+shift+m)");
  EXPECT_EQ(lowercased("\xC3\x84RGER"), "\xC3\xA4rger");  // Ä
  // Kelvin sign K (U+212A) lower-cases to a plain k, so "\u212AEY" reads as "key".
  EXPECT_EQ(lowercased("\xE2\x84\xAA"
                       "EY"),
            "key");
  // Capital I with dot above: the full mapping gives i + combining dot.
  EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(lowercased("bad \xFF"), "bad \xEF\xBF\xBD");
}

}  // namespace
}  // namespace hushwick
