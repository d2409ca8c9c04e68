// SPDX-License-Identifier: MIT
#pragma once

// What the end-to-end programs share: the one desktop they run in, and how they read the menu.
// Each program registers its own DesktopEnvironment (desktop_environment.h registers the one
// that shows the meeting).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hushwick_desktop.h"

namespace hushwick::test_support {

using Labels = std::vector<std::string>;

inline constexpr const char* kMeetingPage = "meeting.html";
inline constexpr const char* kMuteLabel = "Mute (Ctrl+Shift+M)";
inline constexpr const char* kUnmuteLabel = "Unmute (Ctrl+Shift+M)";
inline constexpr std::uint32_t kDischarging = 2;

// The desktop, started once for the whole program: GLib and libatspi keep the buses they first
// reach, so a second desktop could not be reached anyway. With a page, the browser shows it
// before any test runs; without, the tests start the browser themselves or need none.
class DesktopEnvironment final : public ::testing::Environment {
 public:
  explicit DesktopEnvironment(const char* page = kMeetingPage,
                              HushwickDesktop::Display display = HushwickDesktop::Display::x11)
      : page_(page), display_(display) {}

  void SetUp() override {
    missing_ = HushwickDesktop::missingProgram(HushwickDesktop::Tray::host, display_);
    if (!missing_.empty()) return;
    desktop_ = std::make_unique<HushwickDesktop>(HUSHWICK_PROGRAM, HUSHWICK_E2E_PAGES,
                                                 HushwickDesktop::Tray::host, display_);
    failure_ = desktop_->start();
    if (failure_.empty() && page_ != nullptr && !desktop_->showPage(page_)) {
      failure_ = "the browser did not come up:\n" + desktop_->session().chromiumLog();
    }
  }
  void TearDown() override { desktop_.reset(); }

  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  HushwickDesktop& desktop() { return *desktop_; }

 private:
  const char* page_;
  HushwickDesktop::Display display_;
  std::string missing_;
  std::string failure_;
  std::unique_ptr<HushwickDesktop> desktop_;
};

// The row before the first separator: the last event (the battery row, when there is one, comes
// before it).
inline std::string lastEvent(const Labels& rows) {
  const auto separator = std::find(rows.begin(), rows.end(), "---");
  if (separator == rows.begin() || separator == rows.end()) return {};
  return *(separator - 1);
}

// The status line is the time of day, two spaces and the message.
inline bool eventIs(const Labels& rows, const std::string& message) {
  const std::string row = lastEvent(rows);
  return row.size() > message.size() + 2 && row.ends_with("  " + message);
}

// The menu as a failure message shows it.
inline std::string printed(const Labels& rows) {
  std::string out;
  for (const auto& row : rows) out += "\n  | " + row;
  return out;
}

}  // namespace hushwick::test_support
