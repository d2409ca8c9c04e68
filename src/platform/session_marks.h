// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace hushwick {

// Marks that last as long as the user's login session: a later copy of the program started in
// the same session still finds them, the next login does not. For what the user is told once
// per login.
class SessionMarks {
 public:
  virtual ~SessionMarks() = default;

  // Sets the mark `name` (a short word of letters, digits and dashes). False when it was set
  // already in this session; true when it was not, and also when the session keeps no marks,
  // so that what is told once per login is told rather than never.
  virtual bool setOnce(std::string_view name) = 0;
};

}  // namespace hushwick
