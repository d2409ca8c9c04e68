// SPDX-License-Identifier: MIT
#include "linux/system/xdg_autostart_login_item.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "linux/system/glib_glue.h"
#include "linux/system/private_folder.h"

namespace hushwick::linux_platform {

namespace {

constexpr std::string_view kGroup = "Desktop Entry";
constexpr std::string_view kDisplayName = "Hushwick";
// The same words as the application's own desktop entry, so that "Startup Applications" lists
// describe it as the menu does.
constexpr std::string_view kComment =
    "Keeps the Teams microphone mute in step with the Jabra headset's mute button";
// Session managers start autostart entries all at once; a few seconds later the panel's tray is
// there to show the icon, so the item need not wait for a watcher to appear.
constexpr int kAutostartDelaySeconds = 5;
// The XDG base directory rules ask for private folders; the entry itself is an ordinary file.
constexpr int kFolderMode = 0700;
constexpr mode_t kFileMode = 0644;

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (isAbsolute(xdg)) return xdg;
  const char* home = std::getenv("HOME");
  if (!isAbsolute(home)) home = g_get_home_dir();  // the password database's idea of home
  return std::string(home) + "/.config";
}

// Characters that make an Exec argument need double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that take a backslash inside double quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::string errnoText() { return g_strerror(errno); }

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(const std::string& appId, std::string executablePath)
    : folder_(configHome() + "/autostart"),
      file_(folder_ + "/" + appId + ".desktop"),
      iconName_(appId),
      executable_(std::move(executablePath)) {}

std::string XdgAutostartLoginItem::runningExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::string XdgAutostartLoginItem::execValue(std::string_view program) {
  std::string quoted;
  if (program.find_first_of(kReserved) == std::string_view::npos) {
    quoted = program;
  } else {
    quoted += '"';
    for (const char c : program) {
      if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }

  // Field codes come next: a literal percent sign is written twice. Then the string escapes
  // of the file format, which readers undo first.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '%':
        value += "%%";
        break;
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

bool XdgAutostartLoginItem::isEnabled() {
  GKeyFilePtr keyFile(g_key_file_new());
  if (g_key_file_load_from_file(keyFile.get(), file_.c_str(), G_KEY_FILE_NONE, nullptr) == 0) {
    return false;
  }
  const std::string group(kGroup);
  if (g_key_file_has_group(keyFile.get(), group.c_str()) == 0) return false;
  // A key that is absent or not a boolean leaves the entry enabled, as session managers read it.
  const auto isSet = [&](const char* key, bool value) {
    GErrorSlot error;
    const bool read = g_key_file_get_boolean(keyFile.get(), group.c_str(), key, error.out()) != 0;
    return !error && read == value;
  };
  return !isSet("Hidden", true) && !isSet("X-GNOME-Autostart-enabled", false);
}

std::optional<std::string> XdgAutostartLoginItem::registerLoginItem() {
  if (executable_.empty()) return "Cannot find the path of the running program";
  if (executable_.front() != '/') return "The program's path is not absolute: " + executable_;

  if (g_mkdir_with_parents(folder_.c_str(), kFolderMode) != 0) {
    return "Cannot create " + folder_ + ": " + errnoText();
  }

  std::string contents;
  contents += "[" + std::string(kGroup) + "]\n";
  contents += "Type=Application\n";
  contents += "Name=" + std::string(kDisplayName) + "\n";
  contents += "Comment=" + std::string(kComment) + "\n";
  contents += "Icon=" + iconName_ + "\n";
  contents += "Exec=" + execValue(executable_) + "\n";
  contents += "Terminal=false\n";
  contents += "X-GNOME-Autostart-enabled=true\n";
  contents += "X-GNOME-Autostart-Delay=" + std::to_string(kAutostartDelaySeconds) + "\n";

  // Readers never see half an entry: the new one replaces the old in one rename.
  std::string temporary =
      folder_ + "/." + std::filesystem::path(file_).filename().string() + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return "Cannot write " + file_ + ": " + errnoText();
  const bool written = writeAll(fd, contents) && fchmod(fd, kFileMode) == 0 && fsync(fd) == 0;
  const int writeErrno = errno;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), file_.c_str()) != 0) {
    const int failure = !written ? writeErrno : errno;
    unlink(temporary.c_str());
    return "Cannot write " + file_ + ": " + g_strerror(failure);
  }
  return std::nullopt;
}

std::optional<std::string> XdgAutostartLoginItem::unregisterLoginItem() {
  if (unlink(file_.c_str()) == 0) return std::nullopt;
  const int failure = errno;
  // Nothing to remove: the program is not a login item, which is what was asked for. A
  // read-only folder answers EROFS even for a name it does not hold, so that is asked apart.
  struct stat entry {};
  if (failure == ENOENT || failure == ENOTDIR ||
      (lstat(file_.c_str(), &entry) != 0 && (errno == ENOENT || errno == ENOTDIR))) {
    return std::nullopt;
  }
  return "Cannot remove " + file_ + ": " + g_strerror(failure);
}

}  // namespace hushwick::linux_platform
