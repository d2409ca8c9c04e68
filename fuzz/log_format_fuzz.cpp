// SPDX-License-Identifier: MIT
// Any format and arguments through formatLogMessage. The input is the format, then a NUL byte, then
// the arguments, each a kind letter and a text, separated by NUL bytes:
//   's' the text itself, 'b' a boolean (true when the text is "true"),
//   'd' / 'u' a 32-bit signed / unsigned integer, 'f' a 64-bit float (each parsed from the text,
//   0 when it does not parse); other kinds are skipped.
// Besides never crashing: a format without '%' comes out unchanged, and an argument's text appears
// whole, once at most, in argument order and only where a text directive put it.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/logger.h"

namespace {

using hushwick::LogArgument;

void failUnless(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

template <class T>
T parsed(std::string_view text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<LogArgument> argumentOf(std::string_view field) {
  if (field.empty()) return std::nullopt;
  const std::string_view text = field.substr(1);
  switch (field[0]) {
    case 's':
      return LogArgument{text};
    case 'b':
      return LogArgument{text == "true"};
    case 'd':
      return LogArgument{parsed<std::int32_t>(text)};
    case 'u':
      return LogArgument{parsed<std::uint32_t>(text)};
    case 'f':
      return LogArgument{parsed<double>(text)};
    default:
      return std::nullopt;
  }
}

// A byte that the format does not hold and that no rendered number, boolean or "<?>" can hold
// (those are printable ASCII): it brackets the stand-ins for text arguments.
std::optional<char> bracketByte(std::string_view format) {
  for (int byte = 1; byte <= 0xFF; ++byte) {
    if (byte >= 0x20 && byte < 0x7F) continue;
    const char c = static_cast<char>(byte);
    if (format.find(c) == std::string_view::npos) return c;
  }
  return std::nullopt;
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(piece); pos != std::string_view::npos;
       pos = text.find(piece, pos + 1)) {
    ++count;
  }
  return count;
}

// Formats once more with every text argument replaced by a numbered stand-in, then puts the texts
// back in place of the stand-ins: that must give the real message. So a text is inserted as it
// stands, is never read as a format, and changes nothing around it.
void checkTextsAreOnlyInserted(std::string_view format, const std::vector<LogArgument>& arguments,
                               const std::string& message) {
  const auto bracket = bracketByte(format);
  if (!bracket) return;
  std::vector<std::string> standIns(arguments.size());
  std::vector<LogArgument> standInArguments = arguments;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!std::holds_alternative<std::string_view>(arguments[i])) continue;
    standIns[i] = *bracket + std::to_string(i) + *bracket;
    standInArguments[i] = std::string_view(standIns[i]);
  }
  const std::string withStandIns = hushwick::formatLogMessage(format, standInArguments);

  std::string restored;
  std::size_t inserted = 0;
  std::optional<std::size_t> lastIndex;
  for (std::size_t pos = 0; pos < withStandIns.size();) {
    if (withStandIns[pos] != *bracket) {
      restored.push_back(withStandIns[pos++]);
      continue;
    }
    const std::size_t close = withStandIns.find(*bracket, pos + 1);
    failUnless(close != std::string::npos, "a text argument is inserted whole");
    const std::string_view digits = std::string_view(withStandIns).substr(pos + 1, close - pos - 1);
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    failUnless(error == std::errc{} && end == digits.data() + digits.size() && !digits.empty() &&
                   index < arguments.size() &&
                   std::holds_alternative<std::string_view>(arguments[index]),
               "a text argument is inserted whole");
    failUnless(!lastIndex || index > *lastIndex, "arguments are used once each, in order");
    lastIndex = index;
    restored.append(std::get<std::string_view>(arguments[index]));
    ++inserted;
    pos = close + 1;
  }
  failUnless(restored == message, "an argument's text changes nothing but its own place");
  failUnless(inserted <= occurrences(format, "%{public}s"),
             "texts are inserted only by \"%{public}s\" directives");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view format = input.substr(0, input.find('\0'));
  input.remove_prefix(std::min(format.size() + 1, input.size()));
  std::vector<LogArgument> arguments;
  while (!input.empty()) {
    const std::string_view field = input.substr(0, input.find('\0'));
    input.remove_prefix(std::min(field.size() + 1, input.size()));
    if (auto argument = argumentOf(field)) arguments.push_back(*argument);
  }

  const std::string message = hushwick::formatLogMessage(format, arguments);
  if (format.find('%') == std::string_view::npos) {
    failUnless(message == format, "a format without '%' comes out unchanged");
  }
  checkTextsAreOnlyInserted(format, arguments, message);
  return 0;
}
