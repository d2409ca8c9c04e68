// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/power_report.h"

namespace hushwick::fakes {

// A power-source report set by the test, as text or as a list of sources. Reports queued with
// `enqueue` are handed out one per call, oldest first; once they are used up every call gets the
// standing report (none at first). Safe to call from background threads.
class FakePowerReport final : public PowerReportSource {
 public:
  void setReport(std::optional<PowerReport> report) {
    const std::lock_guard lock(mutex_);
    standing_ = std::move(report);
  }
  void enqueue(std::optional<PowerReport> report) {
    const std::lock_guard lock(mutex_);
    queued_.push_back(std::move(report));
  }
  [[nodiscard]] std::size_t callCount() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  std::optional<PowerReport> report() override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    if (queued_.empty()) return standing_;
    auto next = std::move(queued_.front());
    queued_.pop_front();
    return next;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<PowerReport> standing_;
  std::deque<std::optional<PowerReport>> queued_;
  std::size_t calls_ = 0;
};

}  // namespace hushwick::fakes
