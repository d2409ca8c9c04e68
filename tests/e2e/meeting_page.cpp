// SPDX-License-Identifier: MIT
#include "meeting_page.h"

#include <deque>
#include <string_view>

#include "glib_test_support.h"

namespace hushwick::test_support {

using linux_platform::AtspiAccessibleRef;
using linux_platform::AtspiActionRef;
using linux_platform::GCharPtr;
using linux_platform::GErrorSlot;
using linux_platform::GHashTablePtr;

namespace {

// The page has a few hundred elements; the browser's own window a few hundred more.
constexpr int kWalkBudget = 5000;

AtspiAccessibleRef child(AtspiAccessible* parent, int index) {
  GErrorSlot error;
  auto found =
      AtspiAccessibleRef::adopt(atspi_accessible_get_child_at_index(parent, index, error.out()));
  if (error) return {};
  return found;
}

std::string domIdentifier(AtspiAccessible* element) {
  GErrorSlot error;
  const GHashTablePtr attributes(atspi_accessible_get_attributes(element, error.out()));
  if (error || !attributes) return {};
  const auto* id = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "id"));
  return id != nullptr ? id : "";
}

}  // namespace

bool MeetingPage::connect() { return atspi_init() <= 1; }

AtspiAccessibleRef MeetingPage::application() {
  const auto desktop = AtspiAccessibleRef::adopt(atspi_get_desktop(0));
  if (!desktop) return {};
  GErrorSlot error;
  const int count = atspi_accessible_get_child_count(desktop.get(), error.out());
  for (int i = 0; i < count; ++i) {
    auto candidate = child(desktop.get(), i);
    if (!candidate) continue;
    const auto pid = atspi_accessible_get_process_id(candidate.get(), error.out());
    if (error || pid != static_cast<guint>(browser_)) continue;
    return candidate;
  }
  return {};
}

AtspiAccessibleRef MeetingPage::button() {
  if (button_) return button_;
  const auto root = application();
  if (!root) return {};
  std::deque<AtspiAccessibleRef> queue{root};
  for (int visited = 0; !queue.empty() && visited < kWalkBudget; ++visited) {
    const AtspiAccessibleRef element = queue.front();
    queue.pop_front();
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(element.get(), error.out());
    if (!error && role == ATSPI_ROLE_PUSH_BUTTON &&
        domIdentifier(element.get()) == kButtonIdentifier) {
      button_ = element;
      return button_;
    }
    const int count = atspi_accessible_get_child_count(element.get(), error.out());
    for (int i = 0; i < count; ++i) {
      if (auto next = child(element.get(), i)) queue.push_back(std::move(next));
    }
  }
  return {};
}

std::optional<std::string> MeetingPage::buttonName() {
  // A button held from before may belong to a page or a browser that is gone: look again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto found = button();
    if (!found) return std::nullopt;
    GErrorSlot error;
    const GCharPtr name(atspi_accessible_get_name(found.get(), error.out()));
    if (!error && name && *name.get() != '\0') return std::string(name.get());
    button_.reset();
  }
  return std::nullopt;
}

bool MeetingPage::waitForButtonName(const std::string& prefix, std::chrono::milliseconds limit) {
  return linux_platform::testing::runUntil(
      [&] {
        const auto name = buttonName();
        return name && name->starts_with(prefix);
      },
      limit);
}

bool MeetingPage::pressButton() {
  const auto found = button();
  if (!found) return false;
  const auto action = AtspiActionRef::adopt(atspi_accessible_get_action_iface(found.get()));
  if (!action) return false;
  GErrorSlot error;
  const int count = atspi_action_get_n_actions(action.get(), error.out());
  for (int i = 0; i < count; ++i) {
    const GCharPtr name(atspi_action_get_action_name(action.get(), i, error.out()));
    if (error || !name || std::string_view(name.get()) != "press") continue;
    return atspi_action_do_action(action.get(), i, error.out()) != 0 && !error;
  }
  return false;
}

std::string MeetingPage::windowTitle() {
  const auto root = application();
  if (!root) return {};
  const auto frame = child(root.get(), 0);
  if (!frame) return {};
  GErrorSlot error;
  const GCharPtr name(atspi_accessible_get_name(frame.get(), error.out()));
  return !error && name ? name.get() : "";
}

}  // namespace hushwick::test_support
