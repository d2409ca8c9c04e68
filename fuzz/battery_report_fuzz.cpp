// SPDX-License-Identifier: MIT
// Any report and name match through BatteryMonitor::parseReport. The input's first line is the
// name match, the rest the report's bytes. Besides never crashing, the reading must be the one a
// plain character-by-character reading of the report gives: the figures after the last id of the
// headset's entry.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headset/battery_monitor.h"
#include "platform/text.h"

namespace {

using Reading = hushwick::BatteryMonitor::Reading;

// Figures longer than this are not a power source's and give no reading.
constexpr std::size_t kLongestExaminedFigures = 512;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isWordCharacter(char c) { return c != ';' && !isSpace(c); }

// The first "<digits>%;<spaces><word>" of the line, scanned by hand.
std::optional<Reading> readingOf(std::string_view line) {
  for (std::size_t start = 0; start < line.size(); ++start) {
    // A match starts at the first digit of a run: inside a run it would have started earlier.
    if (!isDigit(line[start]) || (start > 0 && isDigit(line[start - 1]))) continue;
    std::size_t pos = start;
    while (pos < line.size() && isDigit(line[pos])) ++pos;
    const std::string_view digits = line.substr(start, pos - start);
    if (line.substr(pos, 2) != "%;") continue;
    pos += 2;
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    const std::size_t wordStart = pos;
    while (pos < line.size() && isWordCharacter(line[pos])) ++pos;
    if (pos == wordStart) continue;

    std::int64_t level = 0;
    for (const char digit : digits) {
      const std::int64_t value = digit - '0';
      if (level > (std::numeric_limits<std::int64_t>::max() - value) / 10) return std::nullopt;
      level = level * 10 + value;
    }
    const std::string word = hushwick::lowercased(line.substr(wordStart, pos - wordStart));
    return Reading{level, word == "charging" || word == "charged" || word == "ac"};
  }
  return std::nullopt;
}

// The non-empty lines of `text`, in order.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    if (lineEnd > lineStart) lines.push_back(text.substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
  }
  return lines;
}

// Where the figures after the last "(id=" that a ")" closes begin, scanning from the line's
// end; npos when there is none.
std::size_t afterLastId(std::string_view line) {
  std::size_t closing = std::string_view::npos;  // the first ')' at or after the position
  for (std::size_t at = line.size(); at-- > 0;) {
    if (line[at] == ')') closing = at;
    if (line.substr(at, 4) == "(id=" && closing != std::string_view::npos && closing >= at + 4) {
      return closing + 1;
    }
  }
  return std::string_view::npos;
}

bool beginsASource(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  return at < line.size() && line[at] == '-';
}

std::optional<Reading> expectedReading(std::string_view report, std::string_view nameMatch) {
  const std::string text = hushwick::decodeUtf8Lossy(report);
  const std::vector<std::string_view> lines = linesOf(text);
  for (std::size_t named = 0; named < lines.size(); ++named) {
    if (lines[named].find(nameMatch) == std::string_view::npos) continue;
    // Only the first line naming the headset is examined, with the rest of its entry: the lines
    // up to the next one that begins a source. Its figures follow the entry's last id.
    std::string_view figures = lines[named];
    std::size_t last = named;
    while (last + 1 < lines.size() && !beginsASource(lines[last + 1])) ++last;
    for (std::size_t i = last + 1; i-- > named;) {
      const std::size_t start = afterLastId(lines[i]);
      if (start != std::string_view::npos) {
        figures = lines[i].substr(start);
        break;
      }
    }
    if (figures.size() > kLongestExaminedFigures) return std::nullopt;
    return readingOf(figures);
  }
  return std::nullopt;
}

void describe(const char* what, const std::optional<Reading>& reading) {
  if (reading) {
    std::fprintf(stderr, "  %s: level %lld, charging %d\n", what,
                 static_cast<long long>(reading->level), reading->charging ? 1 : 0);
  } else {
    std::fprintf(stderr, "  %s: none\n", what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view nameMatch = input.substr(0, split);
  const std::string_view report = input.substr(split + 1);

  const auto reading = hushwick::BatteryMonitor::parseReport(report, nameMatch);
  const auto expected = expectedReading(report, nameMatch);
  if (reading != expected) {
    std::fprintf(stderr, "invariant violated: parseReport disagrees with a plain reading\n");
    describe("parseReport", reading);
    describe("expected", expected);
    std::abort();
  }
  return 0;
}
