#include "headset/battery_monitor.h"

#include <cassert>
#include <charconv>
#include <locale>
#include <regex>
#include <system_error>
#include <utility>

#include "platform/background_executor.h"
#include "platform/main_queue.h"
#include "platform/power_report.h"
#include "platform/services.h"
#include "platform/text.h"

namespace hushwick {

namespace {

// The standard regular-expression engine matches by recursion, at least one level per character
// of a digit, space or word run it walks through; a long enough run exhausts the stack of the
// thread that reads. Power-source lines are short (a hundred bytes or so); a line longer than
// this is not one and gives no reading instead of a crash.
constexpr std::size_t kLongestExaminedLine = 512;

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

// The first non-empty piece between line feeds that contains `nameMatch`.
std::optional<std::string_view> firstLineContaining(std::string_view text,
                                                    std::string_view nameMatch) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && line.find(nameMatch) != std::string_view::npos) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool countsAsCharging(std::string_view stateWord) {
  const std::string word = lowercased(stateWord);
  return word == "charging" || word == "charged" || word == "ac";
}

std::optional<BatteryMonitor::Reading> parseLine(std::string_view line) {
  if (line.size() > kLongestExaminedLine) return std::nullopt;
  std::cmatch match;
  try {
    if (!std::regex_search(line.data(), line.data() + line.size(), match, levelAndStatePattern())) {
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
  const std::optional<std::string> report = source.report();
  if (!report) return std::nullopt;
  return parseReport(*report, nameMatch);
}

std::optional<BatteryMonitor::Reading> BatteryMonitor::parseReport(std::string_view reportBytes,
                                                                   std::string_view nameMatch) {
  const std::string text = decodeUtf8Lossy(reportBytes);
  const auto line = firstLineContaining(text, nameMatch);
  // Only the first line naming the headset counts, even when it holds no reading.
  if (!line) return std::nullopt;
  return parseLine(*line);
}

void BatteryMonitor::publish(const std::optional<Reading>& reading) {
  HUSHWICK_ASSERT_MAIN_THREAD(*mainQueue_);
  // Level first, then the charging state; each is announced only when the reading changes it,
  // so the minute's reading of a battery that stayed the same costs the menu nothing.
  level_ = reading ? std::optional<std::int64_t>(reading->level) : std::nullopt;
  isCharging_ = reading ? reading->charging : false;
}

}  // namespace hushwick
