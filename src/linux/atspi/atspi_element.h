// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "linux/atspi/atspi_glue.h"
#include "linux/atspi/atspi_pending_call.h"
#include "linux/atspi/atspi_wire.h"
#include "platform/accessibility.h"

namespace hushwick::linux_platform {

// What can be asked of an element, each one message.
enum class AtspiRead : std::size_t {
  state,
  role,
  children,
  properties,  // name, description, object attributes and more, where the service lists them
  name,
  description,
  attributes,
  count
};

// What one turn asked of an element: each question once, its reply kept for the rest of the
// turn.
struct AtspiAnswers {
  struct Slot {
    bool asked = false;
    AtspiPendingCall call;
    DBusMessagePtr reply;
  };
  std::uint64_t turn = 0;
  std::array<Slot, static_cast<std::size_t>(AtspiRead::count)> slots;
  // The properties reply read through once, the first time something of it is wanted: its
  // labels, DOM identifier and parent are each read from here. Empty inside when the reply was
  // no property list.
  std::optional<std::optional<atspi_wire::AccessibleProperties>> properties;
  // The role the element was listed by, when a search for that one role listed it in this
  // turn: known without asking.
  std::optional<std::string> listedRole;

  Slot& operator[](AtspiRead read) { return slots[static_cast<std::size_t>(read)]; }
};

// What a handle made by the AT-SPI adapter keeps: the object's bus name and path (empty for an
// application that was not found), the turn in which it was last known to exist, and that
// turn's answers.
class AtspiElement final : public AccessibilityElement::Object {
 public:
  AtspiElement(std::string busName, std::string path, std::uint64_t turn)
      : confirmedTurn(turn), busName_(std::move(busName)), path_(std::move(path)) {}

  [[nodiscard]] bool exists() const { return !busName_.empty() && !path_.empty(); }
  [[nodiscard]] const std::string& busName() const { return busName_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Handles are shared as const; checks and answers are bookkeeping, not the element's value.
  mutable std::uint64_t confirmedTurn;
  mutable AtspiAnswers answers;
  // The index of the action that presses it, found at its first press; later presses send
  // DoAction on it alone.
  mutable std::optional<std::int32_t> pressAction;
  // Found by a search for a button's roles: whoever reads its role reads its labels next.
  bool matchedAsButton = false;

 private:
  std::string busName_;
  std::string path_;
};

}  // namespace hushwick::linux_platform
