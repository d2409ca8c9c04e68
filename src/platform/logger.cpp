// SPDX-License-Identifier: MIT
#include "platform/logger.h"

#include <charconv>
#include <cstdio>

namespace hushwick {

namespace {

struct Render {
  std::string& out;

  void operator()(std::string_view text) const { out.append(text); }
  void operator()(bool value) const { out.append(value ? "true" : "false"); }
  void operator()(std::int32_t value) const { append(value); }
  void operator()(std::uint32_t value) const { append(value); }
  void operator()(double value) const {
    // Like printf's %f, but independent of the process locale's decimal point.
    char buffer[400];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, r.ptr);
  }

  template <class I>
  void append(I value) const {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
  }
};

bool fits(log_detail::ArgKind kind, const LogArgument& argument) {
  switch (kind) {
    case log_detail::ArgKind::text:
      return std::holds_alternative<std::string_view>(argument);
    case log_detail::ArgKind::boolean:
      return std::holds_alternative<bool>(argument);
    case log_detail::ArgKind::int32:
      return std::holds_alternative<std::int32_t>(argument);
    case log_detail::ArgKind::uint32:
      return std::holds_alternative<std::uint32_t>(argument);
    case log_detail::ArgKind::float64:
      return std::holds_alternative<double>(argument);
  }
  return false;
}

}  // namespace

std::string formatLogMessage(std::string_view format, std::span<const LogArgument> arguments) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < format.size();) {
    const auto d = log_detail::directiveAt(format, pos);
    if (d.length == 0) {
      out.push_back(format[pos]);
      ++pos;
      continue;
    }
    pos += d.length;
    if (!d.isArgument) {
      out.push_back('%');
      continue;
    }
    if (next < arguments.size() && fits(d.kind, arguments[next])) {
      std::visit(Render{out}, arguments[next]);
    } else {
      out.append("<?>");
    }
    ++next;
  }
  return out;
}

}  // namespace hushwick
