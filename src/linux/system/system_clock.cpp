// SPDX-License-Identifier: MIT
#include "linux/system/system_clock.h"

#include <glib.h>
#include <langinfo.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <vector>

#include "linux/system/glib_glue.h"
#include "platform/text.h"

namespace hushwick::linux_platform {

namespace {

// Where a locale gives no usable time format.
constexpr std::string_view kFallbackTimeFormat = "%H:%M:%S";
constexpr std::string_view kFallbackAmPmFormat = "%I:%M:%S %p";
constexpr std::string_view kFallbackShortFormat = "%H:%M";

// One piece of a strftime format: a literal run, or one conversion such as "%H", "%-I", "%OS".
struct Piece {
  std::string text;
  bool isConversion = false;
  char conversion = 0;  // the conversion character, for conversions
};

bool isFlag(char c) { return c == '_' || c == '-' || c == '0' || c == '^' || c == '#'; }

std::vector<Piece> split(std::string_view format) {
  std::vector<Piece> pieces;
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      if (pieces.empty() || pieces.back().isConversion) pieces.push_back({});
      pieces.back().text += format[i++];
      continue;
    }
    std::size_t j = i + 1;
    while (j < format.size() && isFlag(format[j])) ++j;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) != 0) ++j;
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j >= format.size()) {  // a dangling '%': keep it as text
      if (pieces.empty() || pieces.back().isConversion) pieces.push_back({});
      pieces.back().text += format.substr(i);
      break;
    }
    pieces.push_back({std::string(format.substr(i, j + 1 - i)), true, format[j]});
    i = j + 1;
  }
  return pieces;
}

// Replaces the composite conversions by what they stand for, so that the seconds and the hour
// can be found: %T and %X are "%H:%M:%S" (T_FMT itself cannot be expanded from inside T_FMT),
// %R is "%H:%M", %r is the locale's 12-hour format.
std::vector<Piece> expand(const std::vector<Piece>& pieces, std::string_view amPm, int depth) {
  std::vector<Piece> out;
  for (const auto& p : pieces) {
    std::string_view replacement;
    if (p.isConversion) {
      switch (p.conversion) {
        case 'T':
        case 'X':
          replacement = kFallbackTimeFormat;
          break;
        case 'R':
          replacement = kFallbackShortFormat;
          break;
        case 'r':
          replacement = amPm.empty() || depth > 0 ? kFallbackAmPmFormat : amPm;
          break;
        default:
          break;
      }
    }
    if (replacement.empty()) {
      out.push_back(p);
      continue;
    }
    for (auto& q : expand(split(replacement), amPm, depth + 1)) out.push_back(std::move(q));
  }
  return out;
}

bool isBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// Takes a conversion out with the text that belongs to it: a unit written after it ("%S秒")
// goes with it, otherwise the separator before it (":%S", " %Z").
void removeConversion(std::vector<Piece>& pieces, std::size_t at) {
  const bool hasUnitAfter = at + 1 < pieces.size() && !pieces[at + 1].isConversion &&
                            !pieces[at + 1].text.empty() && pieces[at + 1].text[0] != ' ' &&
                            pieces[at + 1].text[0] != '\t';
  if (hasUnitAfter) {
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at),
                 pieces.begin() + static_cast<std::ptrdiff_t>(at + 2));
  } else if (at > 0 && !pieces[at - 1].isConversion) {
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at - 1),
                 pieces.begin() + static_cast<std::ptrdiff_t>(at + 1));
  } else {
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

// A short time writes the hour without padding where the locale pads a 12-hour hour or a
// space-padded 24-hour one ("2:05 PM", not "02:05 PM"); a zero-padded %H stays ("09:05").
void unpadHour(Piece& p) {
  const bool hasFlag = p.text.size() > 2 && isFlag(p.text[1]);
  if (p.conversion == 'l') {
    p.conversion = 'I';
    p.text.back() = 'I';
  }
  // By iterator: GCC 12 at -O2 takes insert(1, "-") for an overlapping copy (-Wrestrict).
  if (!hasFlag) p.text.insert(p.text.begin() + 1, '-');
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last + 1 - first));
}

std::string strftimeLocal(const std::string& format, std::time_t seconds) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  // strftime reports 0 both for an empty result and for a buffer too small; a short time of day
  // is never empty, so retry larger a few times.
  for (std::size_t size = 64; size <= 4096; size *= 4) {
    std::string buffer(size, '\0');
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &local);
    if (n > 0) {
      buffer.resize(n);
      return buffer;
    }
  }
  return {};
}

// strftime writes in the locale's encoding; the menu needs UTF-8.
std::string toUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != 0) return text;
  GCharPtr converted(
      g_locale_to_utf8(text.data(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr));
  if (converted) return converted.get();
  return decodeUtf8Lossy(text);
}

}  // namespace

Timestamp SystemClock::now() const {
  return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

MonotonicTime SystemClock::monotonicNow() const {
  return std::chrono::time_point_cast<Seconds>(std::chrono::steady_clock::now());
}

std::string SystemClock::shortTimeFormat(std::string_view timeFormat,
                                         std::string_view amPmTimeFormat) {
  auto pieces =
      expand(split(timeFormat.empty() ? kFallbackTimeFormat : timeFormat), amPmTimeFormat, 0);
  // No seconds, and no time zone: the short style is the time of day alone.
  for (std::size_t i = pieces.size(); i-- > 0;) {
    const auto& p = pieces[i];
    if (p.isConversion && (p.conversion == 'S' || p.conversion == 'Z' || p.conversion == 'z')) {
      removeConversion(pieces, i);
    }
  }
  bool hasHour = false;
  std::string format;
  for (auto& p : pieces) {
    if (p.isConversion && (p.conversion == 'I' || p.conversion == 'l' || p.conversion == 'k')) {
      unpadHour(p);
    }
    if (p.isConversion && std::string_view("HIlk").find(p.conversion) != std::string_view::npos) {
      hasHour = true;
    }
    format += p.text;
  }
  format = trimmed(format);
  if (!hasHour || isBlank(format)) return std::string(kFallbackShortFormat);
  return format;
}

std::string SystemClock::shortTimeOfDay(Timestamp t) const {
  const auto format = shortTimeFormat(nl_langinfo(T_FMT), nl_langinfo(T_FMT_AMPM));
  const double seconds = std::floor(t.time_since_epoch().count());
  return toUtf8(strftimeLocal(format, static_cast<std::time_t>(seconds)));
}

}  // namespace hushwick::linux_platform
