// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string_view>

#include "platform/logger.h"

namespace hushwick::linux_platform {

// True when `fd` is the stream systemd connected to the journal for this service: the
// JOURNAL_STREAM variable ("<device>:<inode>") names the file `fd` refers to. A program that
// merely inherited the variable (its standard error redirected elsewhere) does not match.
[[nodiscard]] bool isConnectedToJournal(std::string_view journalStream, int fd);

// The program's log sink: the journal when standard error goes there, else standard error.
[[nodiscard]] std::unique_ptr<LogSink> makeSystemLogSink();

}  // namespace hushwick::linux_platform
