// SPDX-License-Identifier: MIT
#include "linux/system/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace hushwick::linux_platform {

namespace {

constexpr mode_t kFolderMode = 0700;
// Tray hosts run as the user; the folder above keeps others out.
constexpr mode_t kFileMode = 0644;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::string errnoText(int error) { return g_strerror(error); }

std::string ownerText(const struct stat& st) { return "user " + std::to_string(st.st_uid); }

// Others may not change it, or may only add entries of their own (sticky).
bool isSafeFolder(const struct stat& st, uid_t me) {
  if (st.st_uid != me && st.st_uid != 0) return false;
  return (st.st_mode & kOthersWrite) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Why the open folder `fd` is not this user's private folder, or nullopt when it is.
std::optional<std::string> notPrivate(int fd, const std::string& shown) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return shown + ": " + errnoText(errno);
  if (st.st_uid != getuid()) return shown + " belongs to " + ownerText(st);
  if ((st.st_mode & kOthersWrite) != 0) return shown + " is writable by others";
  return std::nullopt;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = path.find('/', start);
    const std::size_t stop = end == std::string::npos ? path.size() : end;
    if (stop > start) parts.push_back(path.substr(start, stop - start));
    start = stop + 1;
  }
  return parts;
}

// Removes what the folder `fd` holds, never following a link; closes nothing.
void removeContents(int fd) {
  const int listing = dup(fd);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const auto& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    removeContents(sub);
    close(sub);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

std::optional<std::string> writeFileAt(int folderFd, const std::string& name,
                                       std::string_view contents, const std::string& shownPath) {
  // A name of our own making that nothing else has: O_EXCL refuses anything already there,
  // a planted link included.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = "." + name + "." + std::to_string(g_random_int());
    fd = openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                kFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "Cannot write " + shownPath + ": " + errnoText(errno);
  const bool written = writeAll(fd, contents);
  const int writeError = errno;
  const bool closed = close(fd) == 0;
  // The rename replaces whatever had the name (a link, another user's file) without opening it.
  if (!written || !closed || renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
    const int failure = !written ? writeError : errno;
    unlinkat(folderFd, temporary.c_str(), 0);
    return "Cannot write " + shownPath + ": " + errnoText(failure);
  }
  return std::nullopt;
}

PrivateFolder::PrivateFolder(int fd, std::string path, bool temporary)
    : fd_(fd), path_(std::move(path)), temporary_(temporary) {}

PrivateFolder::~PrivateFolder() {
  if (temporary_) {
    removeContents(fd_);
    rmdir(path_.c_str());
  }
  close(fd_);
}

std::unique_ptr<PrivateFolder> PrivateFolder::open(const std::string& path, std::string& refusal) {
  if (path.empty() || path.front() != '/') {
    refusal = "\"" + path + "\" is not an absolute path";
    return nullptr;
  }
  const uid_t me = getuid();
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    refusal = "/: " + errnoText(errno);
    return nullptr;
  }
  std::string reached;
  const auto parts = components(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    reached += "/" + part;
    const auto fail = [&](std::string why) {
      close(fd);
      refusal = std::move(why);
      return nullptr;
    };
    if (part == "..") return fail(path + " climbs with ..");
    struct stat entry {};
    if (fstatat(fd, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(reached + ": " + errnoText(errno));
      // Made private; one made by someone else at the same moment is judged below.
      if (mkdirat(fd, part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return fail("Cannot create " + reached + ": " + errnoText(errno));
      }
      if (fstatat(fd, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(reached + ": " + errnoText(errno));
      }
    }
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (S_ISLNK(entry.st_mode)) {
      // A link is only as trustworthy as whoever made it: only ours or root's are followed,
      // and the folder itself is never reached through one.
      if (last) return fail(reached + " is a link");
      if (entry.st_uid != me && entry.st_uid != 0) {
        return fail(reached + " is a link made by " + ownerText(entry));
      }
    } else {
      flags |= O_NOFOLLOW;
    }
    const int next = openat(fd, part.c_str(), flags);
    if (next < 0) return fail(reached + ": " + errnoText(errno));
    close(fd);
    fd = next;
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(reached + ": " + errnoText(errno));
    if (!last && !isSafeFolder(st, me)) {
      std::array<char, 8> mode{};
      std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return fail(reached + " is open to others (" + ownerText(st) + ", mode " + mode.data() + ")");
    }
  }
  if (const auto why = notPrivate(fd, path)) {
    close(fd);
    refusal = *why;
    return nullptr;
  }
  return std::unique_ptr<PrivateFolder>(new PrivateFolder(fd, path, false));
}

std::unique_ptr<PrivateFolder> PrivateFolder::makeTemporary(const std::string& prefix,
                                                            std::string& error) {
  std::string pattern = std::string(g_get_tmp_dir()) + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "Cannot create " + pattern + ": " + errnoText(errno);
    return nullptr;
  }
  const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = pattern + ": " + errnoText(errno);
    rmdir(pattern.c_str());
    return nullptr;
  }
  if (const auto why = notPrivate(fd, pattern)) {
    close(fd);
    error = *why;
    return nullptr;
  }
  return std::unique_ptr<PrivateFolder>(new PrivateFolder(fd, pattern, true));
}

std::unique_ptr<PrivateFolder> PrivateFolder::subfolder(const std::string& name,
                                                        std::string& error) const {
  const std::string shown = path_ + "/" + name;
  struct stat entry {};
  if (fstatat(fd_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode)) {
    // A link or a file where the folder goes: ours to remove, since this folder is ours.
    if (unlinkat(fd_, name.c_str(), 0) != 0) {
      error = "Cannot replace " + shown + ": " + errnoText(errno);
      return nullptr;
    }
  }
  if (mkdirat(fd_, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    error = "Cannot create " + shown + ": " + errnoText(errno);
    return nullptr;
  }
  const int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = shown + ": " + errnoText(errno);
    return nullptr;
  }
  if (const auto why = notPrivate(fd, shown)) {
    close(fd);
    error = *why;
    return nullptr;
  }
  return std::unique_ptr<PrivateFolder>(new PrivateFolder(fd, shown, false));
}

std::optional<std::string> PrivateFolder::write(const std::string& name,
                                                std::string_view contents) const {
  return writeFileAt(fd_, name, contents, path_ + "/" + name);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace hushwick::linux_platform
