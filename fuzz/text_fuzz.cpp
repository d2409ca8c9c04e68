// SPDX-License-Identifier: MIT
// Any bytes through decodeUtf8Lossy and lowercased: both always give well-formed UTF-8, well-formed
// input is decoded unchanged, ill-formed input is replaced one U+FFFD per maximal subpart, and
// lower-casing ill-formed input is lower-casing its decoding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace {

// Well-formedness told by decoding each scalar value and rejecting what UTF-8 forbids
// (overlong forms, surrogates, values past U+10FFFF), rather than by the byte-range table the
// decoder works from, so that the two do not share a mistake.
bool isWellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
    std::size_t length = 0;
    std::uint32_t value = 0;
    if ((lead & 0x80U) == 0) {
      length = 1, value = lead;
    } else if ((lead & 0xE0U) == 0xC0U) {
      length = 2, value = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
      length = 3, value = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
      length = 4, value = lead & 0x07U;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]));
      if ((next & 0xC0U) != 0x80U) return false;
      value = (value << 6) | (next & 0x3FU);
    }
    constexpr std::uint32_t kShortestFor[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kShortestFor[length]) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    if (value > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// Whether `piece` can begin some well-formed sequence: tried by completing it with each possible
// second byte and plain continuation bytes after that, which is all a lead byte constrains.
bool beginsWellFormedSequence(std::string_view piece) {
  if (isWellFormedUtf8(piece)) return true;
  const auto lead = static_cast<unsigned char>(piece[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (piece.size() >= length) return false;
  for (int second = 0x80; second <= 0xBF; ++second) {
    std::string completed(piece);
    if (completed.size() == 1) completed.push_back(static_cast<char>(second));
    completed.resize(length, '\x80');
    if (isWellFormedUtf8(completed)) return true;
  }
  return false;
}

// The lossy decoding by its definition: each ill-formed stretch is replaced per maximal subpart,
// the longest run of bytes that could still begin a well-formed sequence (at least one byte).
std::string decodedByDefinition(std::string_view bytes) {
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t subpart = 0;
    for (std::size_t n = 1; n <= 4 && pos + n <= bytes.size(); ++n) {
      if (!beginsWellFormedSequence(bytes.substr(pos, n))) break;
      subpart = n;
      if (isWellFormedUtf8(bytes.substr(pos, n))) break;
    }
    if (subpart > 0 && isWellFormedUtf8(bytes.substr(pos, subpart))) {
      out.append(bytes.substr(pos, subpart));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += subpart > 0 ? subpart : 1;
  }
  return out;
}

void failUnless(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string decoded = hushwick::decodeUtf8Lossy(bytes);
  failUnless(isWellFormedUtf8(decoded), "decodeUtf8Lossy gives well-formed UTF-8");
  if (isWellFormedUtf8(bytes)) {
    failUnless(decoded == bytes, "well-formed input is decoded unchanged");
  }
  failUnless(decoded == decodedByDefinition(bytes),
             "every ill-formed stretch becomes one U+FFFD per maximal subpart");

  const std::string lower = hushwick::lowercased(bytes);
  failUnless(isWellFormedUtf8(lower), "lowercased gives well-formed UTF-8");
  failUnless(hushwick::lowercased(decoded) == lower,
             "lowercased treats ill-formed input as its lossy decoding");
  return 0;
}
