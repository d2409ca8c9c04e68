// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hushwick {

// The result code of every element call: 0 is success, any other value a failure. The values
// are the platform's own; an adapter for another platform maps its failures onto them.
using AXError = std::int32_t;

inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorCannotComplete = -25204;
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorActionUnsupported = -25206;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorNoValue = -25212;

// A handle to one accessibility element of another process. Copies share the element, and the
// backend's reference to it is released when the last copy goes. Handles are never compared:
// two reads that reach the same element may well give two different handles.
class AccessibilityElement {
 public:
  // What a backend keeps for one element (its own reference to the element).
  class Object {
   public:
    virtual ~Object() = default;
  };

  // Adapters make handles; `object` is never null.
  explicit AccessibilityElement(std::shared_ptr<const Object> object)
      : object_(std::move(object)) {}

  // The backend's object, for the backend that made the handle; nullptr for any other type.
  template <class T>
  [[nodiscard]] const T* as() const {
    return dynamic_cast<const T*>(object_.get());
  }

 private:
  std::shared_ptr<const Object> object_;
};

// An attribute value of a kind the program does not tell apart: a number, a boolean, a single
// element, a point, ...
struct OtherValue {};

// An attribute's value as the program sees it: absent (the read gave no value), a text (UTF-8),
// a list of elements, or anything else.
using AttributeValue =
    std::variant<std::monostate, std::string, std::vector<AccessibilityElement>, OtherValue>;

// An element found by a search of the tree under a root, with its depth below that root (a child
// of the root has depth 1).
struct FoundElement {
  AccessibilityElement element;
  std::int64_t depth;
};

// What a search by role is to do with an element it lists: keep it among those handed out, drop
// it, or end the search there (kAXErrorCannotComplete).
enum class ListedVerdict { keep, drop, stop };

// Asked by a search by role of an element it lists, at a moment when the element's labels and
// DOM identifier are read without waiting on the application.
using ListedFilter = std::function<ListedVerdict(const AccessibilityElement& element)>;

// The accessibility service: whether this process may drive other processes' user interfaces,
// and the element calls it then makes. Every element call is synchronous and blocks until the
// other process answers or the element's messaging timeout passes; the trust state is answered
// without waiting.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // AXIsProcessTrusted: true when this process may use the element calls.
  [[nodiscard]] virtual bool isProcessTrusted() = 0;

  // Calls `changed` on the main thread whenever isProcessTrusted may answer differently from
  // before, so that what shows the trust state can be drawn again. One listener; a new one
  // replaces the old.
  virtual void setTrustListener(std::function<void()> changed) = 0;

  // AXIsProcessTrustedWithOptions with the prompt option: the system offers the user its trust
  // prompt. Whether the process is trusted afterwards is asked separately.
  virtual void promptForTrust() = 0;

  // AXUIElementCreateApplication: the root element of a process's accessibility tree. Always
  // gives a handle; when there is no such process, the calls on it fail.
  [[nodiscard]] virtual AccessibilityElement createApplication(std::int32_t processIdentifier) = 0;

  // AXUIElementSetMessagingTimeout: later messages to the element wait at most `seconds`.
  virtual AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) = 0;

  // AXUIElementSetAttributeValue with the boolean true.
  virtual AXError setBooleanAttributeTrue(const AccessibilityElement& element,
                                          std::string_view attribute) = 0;

  // AXUIElementCopyAttributeValue. `value` is meaningful only when the code is kAXErrorSuccess;
  // callers ignore it otherwise. The caller owns what it holds.
  [[nodiscard]] virtual AXError copyAttributeValue(const AccessibilityElement& element,
                                                   std::string_view attribute,
                                                   AttributeValue& value) = 0;

  // The elements under `root` (the root itself left out) whose role reads as one of `roles`
  // ("AXButton", ...), in document order: depth-first, an element before its children, children
  // in the order "AXChildren" lists them, the documents of frames included. The application
  // answers the whole search at once, where it can; a list of `limit` elements may have been
  // cut short, and fails as one not answered. kAXErrorNotImplemented when the application or
  // the platform offers no such search, another failure code when it could not be answered
  // (the messaging timeout passed, the root went): `found` is then meaningless, and a caller
  // that needs the elements reads the tree itself. The caller owns what `found` holds.
  //
  // Where learning an element's depth costs more than reading its labels, the platform may ask
  // `filter` of the listed elements and hand out only those it keeps that lie shallowest (at
  // least the first of them in document order): it judges every element that lies no deeper
  // than that one, and may leave the deeper ones unjudged and their depths unlearnt. A filter
  // that answers stop ends the search with kAXErrorCannotComplete. Without a filter every
  // element is handed out.
  [[nodiscard]] virtual AXError copyElementsWithRoles(const AccessibilityElement& root,
                                                      std::span<const std::string_view> roles,
                                                      std::size_t limit, const ListedFilter& filter,
                                                      std::vector<FoundElement>& found) = 0;

  // The first element under `root` (the root itself left out), in document order as
  // copyElementsWithRoles lists them, whose role reads as one of `roles`, followed by those of
  // its later siblings whose role does, in their order. The application stops looking at the
  // first and looks inside none of them, so what lies below and after them costs nothing.
  // kAXErrorNoValue when no element does; kAXErrorNotImplemented and the other failures as
  // copyElementsWithRoles. The caller owns what `found` holds.
  [[nodiscard]] virtual AXError copyFirstElementsWithRoles(
      const AccessibilityElement& root, std::span<const std::string_view> roles,
      std::vector<AccessibilityElement>& found) = 0;

  // AXUIElementPerformAction: kAXErrorSuccess when the action was performed.
  [[nodiscard]] virtual AXError performAction(const AccessibilityElement& element,
                                              std::string_view action) = 0;

  // AXUIElementCopyElementAtPosition at the middle of `element` (its position and size read
  // first), as a pointer moving there would ask: which element lies there. The answer is not
  // handed out; what counts is that the application looks at its content afresh to give it.
  // kAXErrorSuccess when the application answered; kAXErrorNotImplemented where the platform or
  // the element offers no such question.
  [[nodiscard]] virtual AXError hitTest(const AccessibilityElement& element) {
    static_cast<void>(element);
    return kAXErrorNotImplemented;
  }
};

}  // namespace hushwick
