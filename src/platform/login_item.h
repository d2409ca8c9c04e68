// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace hushwick {

// The program's registration as a login item, kept by the platform.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // True when the platform reports the main application's login item as enabled.
  [[nodiscard]] virtual bool isEnabled() = 0;
  // Add or remove the login item: nullopt on success, else the platform's error text.
  virtual std::optional<std::string> registerLoginItem() = 0;
  virtual std::optional<std::string> unregisterLoginItem() = 0;
};

}  // namespace hushwick
