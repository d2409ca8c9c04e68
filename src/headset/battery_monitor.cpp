// SPDX-License-Identifier: MIT
#include "headset/battery_monitor.h"

#include <cassert>
#include <charconv>
#include <locale>
#include <regex>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "platform/background_executor.h"
#include "platform/main_queue.h"
#include "platform/services.h"
#include "platform/text.h"

namespace hushwick {

namespace {

// The standard regular-expression engine matches by recursion, at least one level per character
// of a digit, space or word run it walks through; a long enough run exhausts the stack of the
// thread that reads. A source's figures are short (a few dozen bytes; a whole line a hundred or
// so); a text longer than this is not one and gives no reading instead of a crash.
constexpr std::size_t kLongestExaminedFigures = 512;

const std::regex& levelAndStatePattern() {
  // The classic locale keeps digits and white space to their ASCII meaning, whatever locale the
  // program runs in. Built once; matching against a const pattern is safe from several threads.
  static const std::regex pattern = [] {
    std::regex r;
    r.imbue(std::locale::classic());
    r.assign(R"((\d+)%;\s*([^;\s]+))", std::regex::ECMAScript);
    return r;
  }();
  return pattern;
}

// The tool writes each source's id between its name and its figures.
constexpr std::string_view kIdMarker = "(id=";

// The non-empty pieces between line feeds, in order.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Where the figures of `line` begin: right after the ")" closing its last complete "(id=…)".
// A name may hold "(id=" itself, but it comes before the id the tool writes; the figures
// after that id hold none. None when the line carries no id.
std::optional<std::size_t> figuresStart(std::string_view line) {
  // The last "(id=" that the line's last ")" comes after, then the first ")" after it: two
  // scans, however many unclosed ids a name holds.
  const std::size_t lastClose = line.rfind(')');
  if (lastClose == std::string_view::npos || lastClose < kIdMarker.size()) return std::nullopt;
  const std::size_t at = line.rfind(kIdMarker, lastClose - kIdMarker.size());
  if (at == std::string_view::npos) return std::nullopt;
  return line.find(')', at + kIdMarker.size()) + 1;
}

// A line that begins the next source's entry ("-Name …" or " -Name …"), not the rest of a name.
bool startsSource(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first != std::string_view::npos && line[first] == '-';
}

// The text that holds the figures of the source named on lines[named]: what follows the last
// id of its entry. The entry is that line and, when line feeds in the name broke it, the lines
// after it up to the next source's. The named line whole when the entry carries no id.
std::string_view figuresText(const std::vector<std::string_view>& lines, std::size_t named) {
  std::size_t end = named + 1;
  while (end < lines.size() && !startsSource(lines[end])) ++end;
  for (std::size_t i = end; i-- > named;) {
    if (const auto start = figuresStart(lines[i])) return lines[i].substr(*start);
  }
  return lines[named];
}

bool countsAsCharging(std::string_view stateWord) {
  const std::string word = lowercased(stateWord);
  return word == "charging" || word == "charged" || word == "ac";
}

std::optional<BatteryMonitor::Reading> parseFigures(std::string_view figures) {
  if (figures.size() > kLongestExaminedFigures) return std::nullopt;
  std::cmatch match;
  try {
    if (!std::regex_search(figures.data(), figures.data() + figures.size(), match,
                           levelAndStatePattern())) {
      return std::nullopt;
    }
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
  const char* digitsBegin = match[1].first;
  const char* digitsEnd = match[1].second;
  std::int64_t level = 0;
  const auto [end, error] = std::from_chars(digitsBegin, digitsEnd, level, 10);
  if (error != std::errc{} || end != digitsEnd) return std::nullopt;
  return BatteryMonitor::Reading{
      level, countsAsCharging(
                 std::string_view(match[2].first, static_cast<std::size_t>(match[2].length())))};
}

}  // namespace

BatteryMonitor::BatteryMonitor(const Services& services, std::string nameMatch)
    : mainQueue_(services.mainQueue),
      background_(services.background),
      powerReport_(services.powerReport),
      log_(*services.logSink, kBundleIdentifier, "battery"),
      level_(objectWillChange_, std::nullopt),
      isCharging_(objectWillChange_, false),
      nameMatch_(std::move(nameMatch)) {
  assert(mainQueue_ != nullptr && background_ != nullptr && powerReport_ != nullptr);
  refresh();
  timer_ = mainQueue_->scheduleRepeating(
      kRefreshIntervalSeconds,
      weakly(this, lifetime_, [](BatteryMonitor* self) { self->refresh(); }));
}

BatteryMonitor::~BatteryMonitor() = default;

void BatteryMonitor::refresh(std::function<void()> completion) {
  HUSHWICK_ASSERT_MAIN_THREAD(*mainQueue_);
  // The reading may outlive this monitor: it carries its own copy of the name match and the
  // service pointers (the services live for the process), and reaches the monitor only back on
  // the main thread, through the lifetime watch.
  auto publishThenComplete =
      weakly(this, lifetime_,
             [completion = std::move(completion)](BatteryMonitor* self,
                                                  const std::optional<Reading>& reading) {
               self->publish(reading);
               if (completion) completion();
             });
  background_->submit([source = powerReport_, queue = mainQueue_, nameMatch = nameMatch_,
                       publishThenComplete = std::move(publishThenComplete)]() mutable {
    const std::optional<Reading> reading = read(*source, nameMatch);
    queue->async([publishThenComplete = std::move(publishThenComplete), reading] {
      publishThenComplete(reading);
    });
  });
}

std::optional<BatteryMonitor::Reading> BatteryMonitor::read(PowerReportSource& source,
                                                            const std::string& nameMatch) {
  const std::optional<PowerReport> report = source.report();
  if (!report) return std::nullopt;
  if (const auto* sources = std::get_if<PowerSourceList>(&*report)) {
    return readingOf(*sources, nameMatch);
  }
  return parseReport(std::get<PowerReportText>(*report), nameMatch);
}

std::optional<BatteryMonitor::Reading> BatteryMonitor::parseReport(std::string_view reportBytes,
                                                                   std::string_view nameMatch) {
  const std::string text = decodeUtf8Lossy(reportBytes);
  const std::vector<std::string_view> lines = nonEmptyLines(text);
  // Only the first line naming the headset counts, even when it holds no reading.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(nameMatch) != std::string_view::npos) {
      return parseFigures(figuresText(lines, i));
    }
  }
  return std::nullopt;
}

std::optional<BatteryMonitor::Reading> BatteryMonitor::readingOf(const PowerSourceList& sources,
                                                                 std::string_view nameMatch) {
  for (const PowerSource& source : sources) {
    if (source.name.find(nameMatch) == std::string::npos) continue;
    const bool charging = source.state == PowerSourceState::charging ||
                          source.state == PowerSourceState::charged ||
                          source.state == PowerSourceState::acAttached;
    return Reading{source.percent, charging};
  }
  return std::nullopt;
}

void BatteryMonitor::publish(const std::optional<Reading>& reading) {
  HUSHWICK_ASSERT_MAIN_THREAD(*mainQueue_);
  // Level first, then the charging state; each is announced only when the reading changes it,
  // so the minute's reading of a battery that stayed the same costs the menu nothing.
  level_ = reading ? std::optional<std::int64_t>(reading->level) : std::nullopt;
  isCharging_ = reading ? reading->charging : false;
}

}  // namespace hushwick
