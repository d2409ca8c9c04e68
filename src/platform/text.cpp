// SPDX-License-Identifier: MIT
#include "platform/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace hushwick {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `pos`, or 0 with `subpart` set to the length
// of the maximal subpart (at least 1) that is to be replaced.
std::size_t wellFormedLength(std::string_view s, std::size_t pos, std::size_t& subpart) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[pos + i]); };
  const std::uint8_t b0 = byte(0);
  subpart = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return 0;  // C0, C1, F5..FF and stray continuation bytes: a subpart of one byte
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return 0;
    const std::uint8_t b = byte(i);
    const std::uint8_t low = i == 1 ? lo : 0x80;
    const std::uint8_t high = i == 1 ? hi : 0xBF;
    if (b < low || b > high) return 0;
    subpart = i + 1;
  }
  return need + 1;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t subpart = 1;
    const std::size_t n = wellFormedLength(bytes, pos, subpart);
    if (n > 0) {
      out.append(bytes.substr(pos, n));
      pos += n;
    } else {
      out.append(kReplacement);
      // The byte that broke the sequence is not part of the subpart: it starts anew.
      pos += subpart;
    }
  }
  return out;
}

std::string lowercased(std::string_view utf8) {
  const std::string valid = decodeUtf8Lossy(utf8);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace hushwick
