// SPDX-License-Identifier: MIT
#pragma once

namespace hushwick {

// The running application as a whole.
class ApplicationControl {
 public:
  virtual ~ApplicationControl() = default;
  // Ends the program (the application loop returns; the process exits with status 0).
  virtual void terminate() = 0;
};

}  // namespace hushwick
