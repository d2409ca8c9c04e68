// SPDX-License-Identifier: MIT
#include "linux/system/xdg_runtime_session_marks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace hushwick::linux_platform {

XdgRuntimeSessionMarks::XdgRuntimeSessionMarks(std::string runtimeDir)
    : runtimeDir_(std::move(runtimeDir)) {}

XdgRuntimeSessionMarks XdgRuntimeSessionMarks::fromEnvironment() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return XdgRuntimeSessionMarks(dir != nullptr && dir[0] == '/' ? dir : "");
}

bool XdgRuntimeSessionMarks::setOnce(std::string_view name) {
  if (runtimeDir_.empty()) return true;
  const std::string path = runtimeDir_ + "/hushwick-" + std::string(name);
  // Made only where nothing is: an entry already there, a planted link included, counts as the
  // mark and is never followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno != EEXIST;
}

}  // namespace hushwick::linux_platform
