// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace hushwick {

// The subsystem of every log line of the program.
inline constexpr std::string_view kBundleIdentifier = "io.hushwick.Hushwick";

enum class LogLevel { info, error };

// Where finished log lines go (the unified log, the journal, standard error, a test recorder).
// Notification completions log from the platform's threads, so a real sink takes `write` calls
// from any thread, also concurrently with the main thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(LogLevel level, std::string_view subsystem, std::string_view category,
                     std::string_view message) = 0;
};

namespace log_detail {

enum class ArgKind { text, boolean, int32, uint32, float64 };

template <class T>
consteval ArgKind kindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return ArgKind::boolean;
  } else if constexpr (std::is_same_v<U, std::int32_t>) {
    return ArgKind::int32;
  } else if constexpr (std::is_same_v<U, std::uint32_t>) {
    return ArgKind::uint32;
  } else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, float>) {
    return ArgKind::float64;
  } else {
    static_assert(std::is_convertible_v<const U&, std::string_view>,
                  "log arguments are texts, booleans, 32-bit integers or floats");
    return ArgKind::text;
  }
}

// One directive of a format, or none at `pos` (a literal character).
struct Directive {
  std::size_t length = 0;  // characters the directive takes, 0 when there is none at pos
  bool isArgument = false;
  ArgKind kind = ArgKind::text;
};

constexpr Directive directiveAt(std::string_view format, std::size_t pos) {
  struct Known {
    std::string_view text;
    bool isArgument;
    ArgKind kind;
  };
  constexpr Known known[] = {
      {"%{public}s", true, ArgKind::text}, {"%{bool}d", true, ArgKind::boolean},
      {"%d", true, ArgKind::int32},        {"%u", true, ArgKind::uint32},
      {"%f", true, ArgKind::float64},      {"%%", false, ArgKind::text},
  };
  for (const auto& k : known) {
    if (format.substr(pos, k.text.size()) == k.text) return {k.text.size(), k.isArgument, k.kind};
  }
  return {};
}

// Only reached at compile time when a format and its arguments disagree: the call below is not
// a constant expression, which turns the mismatch into a compile error.
inline void formatDoesNotFitArguments() {}

}  // namespace log_detail

// A format string checked at compile time against the kinds of its arguments.
template <class... Args>
class BasicLogFormat {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval BasicLogFormat(const S& format)  // NOLINT(google-explicit-constructor)
      : format_(format) {
    constexpr log_detail::ArgKind kinds[] = {log_detail::kindOf<Args>()..., log_detail::ArgKind{}};
    std::size_t argument = 0;
    for (std::size_t pos = 0; pos < format_.size();) {
      const auto d = log_detail::directiveAt(format_, pos);
      if (d.length == 0) {
        ++pos;
        continue;
      }
      if (d.isArgument) {
        if (argument >= sizeof...(Args) || kinds[argument] != d.kind) {
          log_detail::formatDoesNotFitArguments();
        }
        ++argument;
      }
      pos += d.length;
    }
    if (argument != sizeof...(Args)) log_detail::formatDoesNotFitArguments();
  }

  [[nodiscard]] constexpr std::string_view get() const { return format_; }

 private:
  std::string_view format_;
};

template <class... Args>
using LogFormat = BasicLogFormat<std::type_identity_t<std::remove_cvref_t<Args>>...>;

// One argument of a log line, already reduced to its kind.
using LogArgument = std::variant<std::string_view, bool, std::int32_t, std::uint32_t, double>;

// Renders a format the way the unified log shows it: "%{public}s" the text as it stands,
// "%{bool}d" true or false, "%d"/"%u" decimal, "%f" six decimals, "%%" a percent sign. Any
// other character is copied. Arguments are only ever inserted, never read as formats. A
// directive without an argument, or with one of another kind, renders as "<?>".
std::string formatLogMessage(std::string_view format, std::span<const LogArgument> arguments);

class Logger {
 public:
  Logger(LogSink& sink, std::string_view subsystem, std::string_view category)
      : sink_(&sink), subsystem_(subsystem), category_(category) {}

  template <class... Args>
  void info(LogFormat<Args...> format, const Args&... args) const {
    write(LogLevel::info, format.get(), args...);
  }

  template <class... Args>
  void error(LogFormat<Args...> format, const Args&... args) const {
    write(LogLevel::error, format.get(), args...);
  }

  [[nodiscard]] const std::string& subsystem() const { return subsystem_; }
  [[nodiscard]] const std::string& category() const { return category_; }

 private:
  template <class... Args>
  void write(LogLevel level, std::string_view format, const Args&... args) const {
    const LogArgument arguments[] = {toArgument(args)..., LogArgument{std::string_view{}}};
    const auto message =
        formatLogMessage(format, std::span<const LogArgument>(arguments, sizeof...(Args)));
    sink_->write(level, subsystem_, category_, message);
  }

  template <class T>
  static LogArgument toArgument(const T& value) {
    constexpr auto kind = log_detail::kindOf<T>();
    if constexpr (kind == log_detail::ArgKind::text) {
      return std::string_view(value);
    } else if constexpr (kind == log_detail::ArgKind::float64) {
      return static_cast<double>(value);
    } else {
      return value;
    }
  }

  LogSink* sink_;
  std::string subsystem_;
  std::string category_;
};

}  // namespace hushwick
