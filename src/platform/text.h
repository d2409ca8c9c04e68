// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace hushwick {

// Decodes bytes as UTF-8 and returns well-formed UTF-8: every ill-formed sequence becomes
// U+FFFD, one replacement per maximal subpart (the Unicode standard's recommended practice).
// Never fails.
std::string decodeUtf8Lossy(std::string_view bytes);

// The Unicode lower-case mapping of a UTF-8 text (full, locale-independent mapping). Ill-formed
// input is first decoded as by decodeUtf8Lossy.
std::string lowercased(std::string_view utf8);

}  // namespace hushwick
