// SPDX-License-Identifier: MIT
#include "linux/system/stderr_log_sink.h"

#include <glib.h>
#include <csignal>

#include <cerrno>
#include <ctime>

namespace hushwick::linux_platform {

namespace {

constexpr std::string_view kProgramName = "hushwick";

void appendHexEscape(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4U];
  out += kDigits[byte & 0xFU];
}

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            appendHexEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    const char* p = text.data() + i;
    const auto remaining = static_cast<gssize>(text.size() - i);
    const gunichar c = g_utf8_get_char_validated(p, remaining);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      appendHexEscape(out, byte);  // not UTF-8: one escape per byte, then resynchronise
      ++i;
      continue;
    }
    const auto length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
    if (c <= 0x9F) {
      // C1 controls (U+0080..U+009F): some terminals act on them as on ESC sequences.
      for (std::size_t k = 0; k < length; ++k) {
        appendHexEscape(out, static_cast<unsigned char>(text[i + k]));
      }
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

// Blocks SIGPIPE on this thread for one write, so that a closed pipe shows up as EPIPE instead
// of ending the program, and swallows the signal that write raised.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  ~SigpipeBlocked() {
    if (sawEpipe_ && !alreadyPending_) {
      const timespec noWait{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &noWait) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void sawEpipe() { sawEpipe_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
  bool sawEpipe_ = false;
};

}  // namespace

std::string StderrLogSink::escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

std::string StderrLogSink::formatLine(std::string_view category, std::string_view message) {
  std::string line;
  line.reserve(kProgramName.size() + category.size() + message.size() + 4);
  line += kProgramName;
  line += '[';
  appendEscaped(line, category);
  line += "] ";
  appendEscaped(line, message);
  line += '\n';
  return line;
}

void StderrLogSink::write(LogLevel /*level*/, std::string_view /*subsystem*/,
                          std::string_view category, std::string_view message) {
  writeAll(formatLine(category, message));
}

void StderrLogSink::writeAll(const std::string& line) {
  const std::lock_guard lock(mutex_);
  SigpipeBlocked blocked;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) blocked.sawEpipe();
      return;  // nowhere else to report it
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace hushwick::linux_platform
