// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "platform/session_marks.h"

namespace hushwick::linux_platform {

// Session marks as empty files in the user's runtime folder ($XDG_RUNTIME_DIR), which the
// system makes at login, private to the user, and removes at logout. Without that folder the
// session keeps no marks (GLib's fallback, the cache folder, outlives the login).
class XdgRuntimeSessionMarks final : public SessionMarks {
 public:
  // `runtimeDir` is the runtime folder, or empty for none.
  explicit XdgRuntimeSessionMarks(std::string runtimeDir);
  // The folder named by $XDG_RUNTIME_DIR.
  static XdgRuntimeSessionMarks fromEnvironment();

  bool setOnce(std::string_view name) override;

 private:
  std::string runtimeDir_;
};

}  // namespace hushwick::linux_platform
