// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hushwick::linux_platform {

// A folder that only this user can change, held open, in which files are written whole and
// never through a link: every file goes to a new temporary file in the folder (O_EXCL,
// O_NOFOLLOW) and is renamed over what had its name, so a link or another user's file planted
// there is replaced, never followed. Everything below it is reached from the open folder, not
// by path again, so a folder swapped in after the checks is never written to.
class PrivateFolder {
 public:
  // `path`, made if missing (missing folders 0700), if everything on the way is safe: every
  // folder on it belongs to this user or to root and is writable by nobody else unless sticky
  // (no one else can then rename what it holds), a link on the way belongs to this user or to
  // root, and the folder itself is no link, belongs to this user and is writable by no one
  // else. Otherwise nullptr, and `refusal` says why.
  static std::unique_ptr<PrivateFolder> open(const std::string& path, std::string& refusal);

  // A new folder of this user's alone, made as mkdtemp makes one in the temporary folder
  // ($TMPDIR, else /tmp), with `prefix` in its name; removed with what it holds when the
  // object goes. nullptr, and `error` says why, when none can be made.
  static std::unique_ptr<PrivateFolder> makeTemporary(const std::string& prefix,
                                                      std::string& error);

  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  // The folder's path, for those that read it by name (tray hosts).
  [[nodiscard]] const std::string& path() const { return path_; }
  // The open folder, for writing with writeFileAt; owned by this object.
  [[nodiscard]] int fd() const { return fd_; }

  // The folder `name` in this one, made if missing; a link or file in its place is replaced.
  // nullptr, and `error` says why, when it is a folder of someone else's or open to others.
  std::unique_ptr<PrivateFolder> subfolder(const std::string& name, std::string& error) const;

  // Writes `contents` as the file `name`: nullopt once written, else why not.
  [[nodiscard]] std::optional<std::string> write(const std::string& name,
                                                 std::string_view contents) const;

 private:
  PrivateFolder(int fd, std::string path, bool temporary);

  int fd_;
  std::string path_;
  bool temporary_;
};

// Writes `contents` as the file `name` in the open folder `folderFd` as PrivateFolder::write
// does; `shownPath` names the file in the error. nullopt once written.
std::optional<std::string> writeFileAt(int folderFd, const std::string& name,
                                       std::string_view contents, const std::string& shownPath);

// Writes all of `data` to `fd`, again after an interrupted write; false with errno set when a
// write fails.
bool writeAll(int fd, std::string_view data);

}  // namespace hushwick::linux_platform
