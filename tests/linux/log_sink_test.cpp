// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "linux/system/journal_log_sink.h"
#include "linux/system/stderr_log_sink.h"
#include "linux/system/system_log_sink.h"

namespace hushwick::linux_platform {
namespace {

constexpr std::string_view kSubsystem = "io.hushwick.Hushwick";

// Both ends of a pipe, closed at the end of the test.
class Pipe {
 public:
  Pipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeRead();
    closeWrite();
  }

  [[nodiscard]] int readEnd() const { return read_; }
  [[nodiscard]] int writeEnd() const { return write_; }
  void closeRead() {
    if (read_ >= 0) close(read_);
    read_ = -1;
  }
  void closeWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }

  // Everything written so far, when the writers are done and it fits the pipe's buffer.
  [[nodiscard]] std::string available() const {
    std::string out;
    const int flags = fcntl(read_, F_GETFL);
    fcntl(read_, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(read_, buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    fcntl(read_, F_SETFL, flags);
    return out;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

struct LineCase {
  const char* name;
  std::string category;
  std::string message;
  std::string expected;
};

const LineCase kLineCases[] = {
    {"PlainText", "coordinator", "Mute \u2192 Teams", "hushwick[coordinator] Mute \u2192 Teams\n"},
    {"NewlinesCannotStartALine", "jabra", "one\nhushwick[teams-ui] forged\r\n",
     "hushwick[jabra] one\\nhushwick[teams-ui] forged\\r\\n\n"},
    {"TabAndBackslash", "notify", "a\tb\\n", "hushwick[notify] a\\tb\\\\n\n"},
    {"TerminalEscape", "teams-ui", "\x1b[31mred\x1b[0m\x07",
     "hushwick[teams-ui] \\x1b[31mred\\x1b[0m\\x07\n"},
    {"NulAndDelete", "jabra", std::string("a\0b\x7f", 4), "hushwick[jabra] a\\x00b\\x7f\n"},
    {"InvalidUtf8BytesOneEscapeEach", "jabra",
     "\xff|\xe2\x82|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80",
     "hushwick[jabra] \\xff|\\xe2\\x82|\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80\n"},
    {"ValidUtf8Kept", "notify", "On a call \u2014 muted \u2026 \U0001F3A7 caf\u00e9",
     "hushwick[notify] On a call \u2014 muted \u2026 \U0001F3A7 caf\u00e9\n"},
    {"C1ControlEscaped", "jabra", "x\u009b2Jy", "hushwick[jabra] x\\xc2\\x9b2Jy\n"},
    {"TruncatedAtTheEnd", "jabra", "end\xe2\x80", "hushwick[jabra] end\\xe2\\x80\n"},
    {"CategoryEscapedToo", "bad\ncategory", "m", "hushwick[bad\\ncategory] m\n"},
    {"Empty", "", "", "hushwick[] \n"},
};

class StderrLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(StderrLine, IsOneLineWithControlsAndInvalidBytesEscaped) {
  const auto& c = GetParam();
  Pipe pipe;
  ASSERT_GE(pipe.writeEnd(), 0);
  StderrLogSink sink(pipe.writeEnd());
  sink.write(LogLevel::info, kSubsystem, c.category, c.message);
  EXPECT_EQ(pipe.available(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(StderrLogSink, StderrLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(StderrLogSink, ErrorsAreWrittenLikeInfo) {
  Pipe pipe;
  StderrLogSink sink(pipe.writeEnd());
  sink.write(LogLevel::error, kSubsystem, "notify", "Notification failed: denied");
  EXPECT_EQ(pipe.available(), "hushwick[notify] Notification failed: denied\n");
}

TEST(StderrLogSink, ConcurrentWritersProduceWholeLines) {
  Pipe pipe;
  ASSERT_GE(pipe.writeEnd(), 0);
  StderrLogSink sink(pipe.writeEnd());

  // Longer than PIPE_BUF, so the kernel alone would not keep one write(2) in one piece.
  const std::string filler(6000, 'x');
  constexpr int kThreads = 6;
  constexpr int kEach = 100;
  const auto message = [&filler](int t, int i) {
    return std::to_string(t) + "/" + std::to_string(i) + "\n" + filler;
  };

  std::string output;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(pipe.readEnd(), buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<std::size_t>(n));
    }
  });
  {
    std::vector<std::thread> writers;
    writers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          sink.write(LogLevel::info, kSubsystem, "jabra", message(t, i));
      });
    }
    for (auto& w : writers) w.join();
  }
  pipe.closeWrite();  // the reader sees the end of the stream
  reader.join();

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i)
      expected.insert(StderrLogSink::formatLine("jabra", message(t, i)));
  }
  std::multiset<std::string> lines;
  for (std::size_t start = 0; start < output.size();) {
    const auto end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    lines.insert(output.substr(start, end + 1 - start));
    start = end + 1;
  }
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), expected.begin(), expected.end()))
      << "lines were split, merged, lost or repeated";
}

TEST(StderrLogSink, ClosedReaderDoesNotEndTheProgram) {
  Pipe pipe;
  pipe.closeRead();
  StderrLogSink sink(pipe.writeEnd());
  sink.write(LogLevel::info, kSubsystem, "jabra", "nobody reads this");
  sink.write(LogLevel::info, kSubsystem, "jabra", "nor this");

  Pipe next;
  StderrLogSink working(next.writeEnd());
  working.write(LogLevel::info, kSubsystem, "jabra", "still here");
  EXPECT_EQ(next.available(), "hushwick[jabra] still here\n");
}

TEST(JournalLogSink, FieldsCarryTheLevelTheIdentifierAndWhereTheLineIsFrom) {
  struct Case {
    LogLevel level;
    const char* priority;
  } cases[] = {{LogLevel::info, "PRIORITY=6"}, {LogLevel::error, "PRIORITY=3"}};
  for (const auto& c : cases) {
    const auto fields = JournalLogSink::fields(c.level, kSubsystem, "teams-ui", "two\nlines");
    EXPECT_EQ(fields,
              (std::vector<std::string>{
                  "MESSAGE=two\nlines", c.priority, "SYSLOG_IDENTIFIER=hushwick",
                  "HUSHWICK_SUBSYSTEM=io.hushwick.Hushwick", "HUSHWICK_CATEGORY=teams-ui"}));
  }
}

std::string streamIdOf(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(SystemLogSink, JournalStreamMustNameTheDescriptorsFile) {
  Pipe pipe;
  Pipe other;
  const std::string id = streamIdOf(pipe.writeEnd());
  EXPECT_TRUE(isConnectedToJournal(id, pipe.writeEnd()));
  EXPECT_TRUE(isConnectedToJournal(id, pipe.readEnd())) << "both ends are one pipe";
  EXPECT_FALSE(isConnectedToJournal(id, other.writeEnd()));
  EXPECT_FALSE(isConnectedToJournal(id, -1));
  for (const std::string& bad :
       {std::string(), std::string("12"), std::string("a:b"), id + ":3", " " + id, id + " ",
        std::string(":") + id.substr(id.find(':') + 1), id.substr(0, id.find(':') + 1)}) {
    EXPECT_FALSE(isConnectedToJournal(bad, pipe.writeEnd())) << "'" << bad << "'";
  }
}

TEST(SystemLogSink, ChoosesTheJournalOnlyWhenStandardErrorIsConnectedToIt) {
  const char* saved = std::getenv("JOURNAL_STREAM");
  const std::string restore = saved != nullptr ? saved : "";

  unsetenv("JOURNAL_STREAM");
  EXPECT_NE(dynamic_cast<StderrLogSink*>(makeSystemLogSink().get()), nullptr);

  setenv("JOURNAL_STREAM", streamIdOf(STDERR_FILENO).c_str(), 1);
  EXPECT_NE(dynamic_cast<JournalLogSink*>(makeSystemLogSink().get()), nullptr);

  Pipe elsewhere;
  setenv("JOURNAL_STREAM", streamIdOf(elsewhere.writeEnd()).c_str(), 1);
  EXPECT_NE(dynamic_cast<StderrLogSink*>(makeSystemLogSink().get()), nullptr);

  if (saved != nullptr) {
    setenv("JOURNAL_STREAM", restore.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
}

}  // namespace
}  // namespace hushwick::linux_platform
