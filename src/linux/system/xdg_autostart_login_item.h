// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/logger.h"
#include "platform/login_item.h"

namespace hushwick::linux_platform {

// The login item as an XDG autostart entry, `$XDG_CONFIG_HOME/autostart/<app id>.desktop`
// (`~/.config` when XDG_CONFIG_HOME is unset, empty or not absolute), which session managers
// start at login. Registering writes the entry whole or not at all (a temporary file in the
// same folder, then a rename); unregistering removes it. The folder is found when the item is
// made.
class XdgAutostartLoginItem final : public LoginItem {
 public:
  explicit XdgAutostartLoginItem(const std::string& appId = std::string(kBundleIdentifier),
                                 std::string executablePath = runningExecutablePath());

  // The entry exists and is not switched off (Hidden=true, X-GNOME-Autostart-enabled=false).
  [[nodiscard]] bool isEnabled() override;
  std::optional<std::string> registerLoginItem() override;
  std::optional<std::string> unregisterLoginItem() override;

  [[nodiscard]] const std::string& desktopFilePath() const { return file_; }

  // The absolute path of the running program (/proc/self/exe), empty when it cannot be read.
  [[nodiscard]] static std::string runningExecutablePath();
  // The value of an Exec key that runs `program` with no arguments, as it appears in the file:
  // quoted where the program's path has reserved characters, % doubled, then escaped as a
  // desktop-entry string.
  [[nodiscard]] static std::string execValue(std::string_view program);

 private:
  std::string folder_;
  std::string file_;
  // The application's icon in the icon theme carries the application's id as its name.
  std::string iconName_;
  std::string executable_;
};

}  // namespace hushwick::linux_platform
