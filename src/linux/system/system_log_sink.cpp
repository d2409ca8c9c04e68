// SPDX-License-Identifier: MIT
#include "linux/system/system_log_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "linux/system/journal_log_sink.h"
#include "linux/system/stderr_log_sink.h"

namespace hushwick::linux_platform {

namespace {

template <class T>
bool parseWhole(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

bool isConnectedToJournal(std::string_view journalStream, int fd) {
  const auto colon = journalStream.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!parseWhole(journalStream.substr(0, colon), device) ||
      !parseWhole(journalStream.substr(colon + 1), inode)) {
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

std::unique_ptr<LogSink> makeSystemLogSink() {
  const char* journalStream = std::getenv("JOURNAL_STREAM");
  if (journalStream != nullptr && isConnectedToJournal(journalStream, STDERR_FILENO)) {
    return std::make_unique<JournalLogSink>();
  }
  return std::make_unique<StderrLogSink>(STDERR_FILENO);
}

}  // namespace hushwick::linux_platform
