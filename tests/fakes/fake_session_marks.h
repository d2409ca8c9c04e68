// SPDX-License-Identifier: MIT
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/session_marks.h"

namespace hushwick::fakes {

// A login session's marks in memory: `marks` holds those set, as a test may preset them.
class FakeSessionMarks final : public SessionMarks {
 public:
  bool setOnce(std::string_view name) override { return marks.emplace(name).second; }

  std::set<std::string, std::less<>> marks;
};

}  // namespace hushwick::fakes
