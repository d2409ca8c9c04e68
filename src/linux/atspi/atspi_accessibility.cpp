// SPDX-License-Identifier: MIT
#include "linux/atspi/atspi_accessibility.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "linux/atspi/atspi_role_names.h"
#include "linux/atspi/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

using namespace atspi_wire;

constexpr std::string_view kRole = "AXRole";
constexpr std::string_view kTitle = "AXTitle";
constexpr std::string_view kDescription = "AXDescription";
constexpr std::string_view kHelp = "AXHelp";
constexpr std::string_view kDOMIdentifier = "AXDOMIdentifier";
constexpr std::string_view kChildren = "AXChildren";
constexpr std::string_view kPress = "AXPress";
// Asked of Teams' web view on macOS; AT-SPI applications expose their tree without them.
constexpr std::array<std::string_view, 2> kAcceptedBooleanAttributes = {"AXManualAccessibility",
                                                                        "AXEnhancedUserInterface"};

// Kept matches of a search by role that keep their properties reply: beyond, a page where
// thousands qualify holds no more than this many names.
constexpr std::size_t kKeptRepliesLimit = 256;

// The action that stands for a press, by the names toolkits give it, in order of preference.
constexpr std::array<std::string_view, 4> kPressActionNames = {"press", "click", "activate",
                                                               "doDefault"};

bool contains(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isButtonRole(std::string_view role) { return role == "AXButton" || role == "AXCheckBox"; }

// Every AT-SPI role that reads as one of `roles`.
std::vector<std::uint32_t> atspiRolesOf(std::span<const std::string_view> roles) {
  std::vector<std::uint32_t> atspiRoles;
  for (std::uint32_t role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
    if (contains(roles, axRoleName(role))) atspiRoles.push_back(role);
  }
  return atspiRoles;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(LogSink& logSink, GDBusConnection* sessionBus)
    : trust_(logSink, sessionBus) {}

AtspiAccessibility::AtspiAccessibility(LogSink& logSink)
    : AtspiAccessibility(logSink, GObjectRef<GDBusConnection>::adopt(
                                      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
                                      .get()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() {
  // The switch may flip at any moment; the watcher hears it when it does, so that neither the
  // menu nor a Teams operation waits on the launcher to learn it.
  return trust_.isEnabled();
}

void AtspiAccessibility::setTrustListener(std::function<void()> changed) {
  trust_.setListener(std::move(changed));
}

void AtspiAccessibility::promptForTrust() {
  // Whether it took is heard separately, as with the trust prompt.
  trust_.enable();
}

AccessibilityElement AtspiAccessibility::createApplication(std::int32_t processIdentifier) {
  // The listing just made, when nothing ran since (the caller lists the applications right
  // before it makes one's element); otherwise the registry is asked again.
  if (listingTurn_ != turns_.turn()) listing_ = desktop_.applications();
  turns_.beginTurn();
  for (auto& application : listing_) {
    if (application.processIdentifier == processIdentifier) {
      // Turn 0: the first message to it checks that it is still there.
      return AccessibilityElement(std::make_shared<AtspiElement>(std::move(application.busName),
                                                                 std::move(application.path), 0));
    }
  }
  return AccessibilityElement(std::make_shared<AtspiElement>("", "", 0));
}

AXError AtspiAccessibility::setMessagingTimeout(const AccessibilityElement& element,
                                                float seconds) {
  if (element.as<AtspiElement>() == nullptr || !std::isfinite(seconds) || seconds < 0.0F) {
    return kAXErrorIllegalArgument;
  }
  // One timeout for every message this adapter sends; zero restores the default.
  if (seconds == 0.0F) {
    connections_.setTimeoutMilliseconds(AtspiConnections::kDefaultTimeoutMilliseconds);
    return kAXErrorSuccess;
  }
  const double milliseconds = std::ceil(static_cast<double>(seconds) * 1000.0);
  connections_.setTimeoutMilliseconds(
      milliseconds >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds));
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::setBooleanAttributeTrue(const AccessibilityElement& element,
                                                    std::string_view attribute) {
  const auto* handle = element.as<AtspiElement>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (!contains(kAcceptedBooleanAttributes, attribute)) return kAXErrorAttributeUnsupported;
  return handle->exists() ? kAXErrorSuccess : kAXErrorInvalidUIElement;
}

AXError AtspiAccessibility::copyAttributeValue(const AccessibilityElement& element,
                                               std::string_view attribute, AttributeValue& value) {
  const auto* handle = element.as<AtspiElement>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  // Answered without a message: AT-SPI has no help text, and no other attribute maps.
  if (attribute == kHelp) return kAXErrorAttributeUnsupported;
  AtspiRead read = AtspiRead::count;
  if (attribute == kRole) read = AtspiRead::role;
  // A label or the DOM identifier: all three come with the element's properties, in one
  // message.
  if (attribute == kTitle || attribute == kDescription || attribute == kDOMIdentifier) {
    read = AtspiRead::properties;
  }
  if (attribute == kChildren) read = AtspiRead::children;
  if (read == AtspiRead::count) return kAXErrorAttributeUnsupported;
  if (!handle->exists()) return kAXErrorInvalidUIElement;
  // Listed by its role in this turn: nothing to ask.
  if (read == AtspiRead::role && handle->answers.turn == turns_.turn() &&
      handle->answers.listedRole && handle->confirmedTurn == turns_.turn()) {
    value = *handle->answers.listedRole;
    return kAXErrorSuccess;
  }

  // From here on, its messages go straight to the application.
  connections_.useDirectConnection(handle->busName());
  // Children dropped by the caller since the last read are not asked after.
  turns_.askAhead();
  // The check and the read travel together: one round trip, not two. An element not listed in
  // this turn is one held from before, in practice the button found by an earlier walk, whose
  // labels are read next: they go with the check too.
  if (handle->confirmedTurn != turns_.turn()) {
    turns_.ask(*handle, AtspiRead::state);
    if (read == AtspiRead::role) turns_.ask(*handle, AtspiRead::properties);
  }
  turns_.ask(*handle, read);
  if (read == AtspiRead::role && handle->matchedAsButton) {
    turns_.ask(*handle, AtspiRead::properties);
  }
  if (const AXError code = turns_.confirm(*handle); code != kAXErrorSuccess) return code;

  if (read == AtspiRead::role) return readRole(*handle, value);
  if (read == AtspiRead::children) return readChildren(*handle, value);
  if (attribute == kDOMIdentifier) return readDOMIdentifier(*handle, value);
  return readText(*handle, attribute == kTitle ? AtspiRead::name : AtspiRead::description, value);
}

AXError AtspiAccessibility::failureOf(const AtspiElement& element, DBusMessage* reply) {
  if (reply == nullptr) return kAXErrorCannotComplete;
  return connections_.replyError(element.busName(), reply);
}

AXError AtspiAccessibility::readRole(const AtspiElement& element, AttributeValue& value) {
  DBusMessage* reply = turns_.answer(element, AtspiRead::role);
  if (const AXError code = failureOf(element, reply); code != kAXErrorSuccess) return code;
  const auto role = uint32Reply(reply);
  if (!role) return kAXErrorCannotComplete;
  const std::string_view name = axRoleName(*role);
  // Whoever asks a button's role asks for its labels next.
  if (isButtonRole(name)) turns_.ask(element, AtspiRead::properties);
  value = std::string(name);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readText(const AtspiElement& element, AtspiRead read,
                                     AttributeValue& value) {
  if (const AXError code = failureOf(element, turns_.answer(element, AtspiRead::properties));
      code != kAXErrorSuccess) {
    return code;
  }
  const auto& properties = turns_.properties(element);
  if (properties) {
    const auto& listed = read == AtspiRead::name ? properties->name : properties->description;
    if (listed) {
      if (!*listed) return kAXErrorCannotComplete;
      value = **listed;
      return kAXErrorSuccess;
    }
  }
  // An application that leaves it out of its properties is asked for it alone.
  DBusMessage* reply = turns_.answer(element, read);
  if (const AXError code = failureOf(element, reply); code != kAXErrorSuccess) return code;
  auto text = stringPropertyReply(reply);
  if (!text) return kAXErrorCannotComplete;
  value = std::move(*text);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readChildren(const AtspiElement& element, AttributeValue& value) {
  DBusMessage* reply = turns_.answer(element, AtspiRead::children);
  if (const AXError code = failureOf(element, reply); code != kAXErrorSuccess) return code;
  auto references = referencesReply(reply);
  if (!references) return kAXErrorCannotComplete;
  std::vector<AccessibilityElement> children;
  children.reserve(references->size());
  for (auto& reference : *references) {
    // Listed by an element checked in this turn, just now: as current as it is.
    children.emplace_back(turns_.listed(std::move(reference.busName), std::move(reference.path)));
  }
  value = std::move(children);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readDOMIdentifier(const AtspiElement& element, AttributeValue& value) {
  if (const AXError code = failureOf(element, turns_.answer(element, AtspiRead::properties));
      code != kAXErrorSuccess) {
    return code;
  }
  const auto& properties = turns_.properties(element);
  // Chromium puts the HTML id among the object attributes, which newer AT-SPI services list
  // with the properties; others are asked for the attributes alone.
  std::optional<std::optional<std::string>> id;
  if (properties && properties->listsAttributes) {
    id = properties->id;
  } else {
    DBusMessage* reply = turns_.answer(element, AtspiRead::attributes);
    if (const AXError code = failureOf(element, reply); code != kAXErrorSuccess) return code;
    id = idFromAttributes(reply);
  }
  if (!id) return kAXErrorCannotComplete;
  if (!*id) return kAXErrorNoValue;
  value = **id;
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::sendSearch(const AtspiElement& root,
                                       const std::vector<std::uint32_t>& atspiRoles,
                                       std::size_t limit, AtspiPendingCall& search) {
  connections_.useDirectConnection(root.busName());
  turns_.askAhead();
  // The check and the search travel together.
  if (root.confirmedTurn != turns_.turn()) turns_.ask(root, AtspiRead::state);
  search = collection_.ask(root.busName(), root.path(), atspiRoles, limit);
  return turns_.confirm(root);
}

AXError AtspiAccessibility::copyElementsWithRoles(const AccessibilityElement& root,
                                                  std::span<const std::string_view> roles,
                                                  std::size_t limit, const ListedFilter& filter,
                                                  std::vector<FoundElement>& found) {
  found.clear();
  const auto* handle = root.as<AtspiElement>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (!handle->exists()) return kAXErrorInvalidUIElement;
  const std::vector<std::uint32_t> atspiRoles = atspiRolesOf(roles);
  if (atspiRoles.empty() || limit == 0) return kAXErrorSuccess;

  // The kept matches by their place in the list, each with its properties reply, so that the
  // labels read next cost no message; past kKeptRepliesLimit of them the replies go and the
  // labels are asked again if wanted.
  std::map<std::size_t, std::shared_ptr<AtspiElement>> kept;
  const AtspiCollection::Judge judge = [&](std::size_t index, const ObjectReference& reference,
                                           DBusMessagePtr properties,
                                           std::optional<AccessibleProperties> read) {
    // Listed by an element checked in this turn, just now: as current as it is.
    auto element = std::make_shared<AtspiElement>(reference.busName, reference.path, turns_.turn());
    element->matchedAsButton = true;
    turns_.keep(*element, AtspiRead::properties, std::move(properties));
    element->answers.properties = std::move(read);
    const ListedVerdict verdict =
        filter ? filter(AccessibilityElement(element)) : ListedVerdict::keep;
    if (verdict == ListedVerdict::keep) {
      if (kept.size() >= kKeptRepliesLimit) element->answers = AtspiAnswers{};
      kept.emplace(index, std::move(element));
    }
    return verdict;
  };
  std::vector<AtspiCollection::Match> matches;
  bool settled = false;
  if (filter) {
    // Level by level first: the application goes through no more of its tree than the levels
    // down to the one chosen, and through no element that holds no match below it twice.
    AtspiPendingCall first;
    if (const AXError code = sendSearch(*handle, atspiRoles, 1, first); code != kAXErrorSuccess) {
      return code;
    }
    std::vector<ObjectReference> met;
    if (const AXError code =
            collection_.searchByLevels(first, handle->busName(), handle->path(), atspiRoles, limit,
                                       judge, settled, met, matches);
        code != kAXErrorSuccess) {
      return code;
    }
    if (!settled) kept.clear();
  }
  if (!settled) {
    AtspiPendingCall search;
    if (const AXError code = sendSearch(*handle, atspiRoles, limit, search);
        code != kAXErrorSuccess) {
      return code;
    }
    if (const AXError code = collection_.finish(search, handle->busName(), handle->path(), limit,
                                                judge, static_cast<bool>(filter), matches);
        code != kAXErrorSuccess) {
      return code;
    }
  }
  found.reserve(matches.size());
  for (const auto& match : matches) {
    found.push_back({AccessibilityElement(std::move(kept.at(match.index))), match.depth});
  }
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::copyFirstElementsWithRoles(const AccessibilityElement& root,
                                                       std::span<const std::string_view> roles,
                                                       std::vector<AccessibilityElement>& found) {
  found.clear();
  const auto* handle = root.as<AtspiElement>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (!handle->exists()) return kAXErrorInvalidUIElement;
  const std::vector<std::uint32_t> atspiRoles = atspiRolesOf(roles);
  if (atspiRoles.empty()) return kAXErrorNoValue;

  AtspiPendingCall search;
  if (const AXError code = sendSearch(*handle, atspiRoles, 1, search); code != kAXErrorSuccess) {
    return code;
  }
  std::vector<ObjectReference> first;
  if (const AXError code = collection_.listed(search, handle->busName(), first);
      code != kAXErrorSuccess) {
    return code;
  }
  if (first.empty()) return kAXErrorNoValue;
  // Listed by an element checked in this turn, just now: as current as it is. Searched for one
  // role, it has that role. Whoever looks for pages reads their titles next: each one's labels
  // are asked as soon as it is listed, the first one's together with the search for the rest.
  const auto listedElement = [&](ObjectReference& reference) {
    auto element = std::make_shared<AtspiElement>(std::move(reference.busName),
                                                  std::move(reference.path), turns_.turn());
    element->answers.turn = turns_.turn();
    if (roles.size() == 1) element->answers.listedRole = std::string(roles.front());
    turns_.ask(*element, AtspiRead::properties);
    found.emplace_back(std::move(element));
  };
  listedElement(first.front());
  // The first is on the application's own bus name, which its siblings share.
  auto siblings = collection_.askLaterSiblings(
      handle->busName(), handle->path(), found.front().as<AtspiElement>()->path(), atspiRoles);
  std::vector<ObjectReference> later;
  if (const AXError code = collection_.listed(siblings, handle->busName(), later);
      code != kAXErrorSuccess) {
    found.clear();
    return code;
  }
  for (auto& reference : later) listedElement(reference);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::performAction(const AccessibilityElement& element,
                                          std::string_view action) {
  const auto* handle = element.as<AtspiElement>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (action != kPress) return kAXErrorActionUnsupported;
  if (!handle->exists()) return kAXErrorInvalidUIElement;
  const std::string& busName = handle->busName();
  const std::string& path = handle->path();
  if (handle->pressAction) {
    // Pressed before: the press goes at once, its check with it (one round trip). The check is
    // needed: an application may answer a press of an element it has removed as performed.
    const AXError code = press(*handle, *handle->pressAction, true);
    // A refusal or a gone element: the next press looks for the action again. No answer in
    // time says nothing of the action.
    if (code != kAXErrorSuccess && code != kAXErrorCannotComplete) handle->pressAction.reset();
    return code;
  }

  if (handle->confirmedTurn != turns_.turn()) turns_.ask(*handle, AtspiRead::state);
  auto countCall = connections_.send(propertyGet(busName, path, kActionInterface, "NActions"));
  if (const AXError code = turns_.confirm(*handle); code != kAXErrorSuccess) return code;
  const DBusMessagePtr countReply = countCall.wait();
  if (!countReply) return kAXErrorCannotComplete;
  const auto count = int32PropertyReply(countReply.get());
  // An element without the action interface answers with an error of its own choosing.
  if (!count) return turns_.recheck(*handle, kAXErrorActionUnsupported);
  if (*count <= 0) return kAXErrorActionUnsupported;

  std::vector<AtspiPendingCall> nameCalls;
  nameCalls.reserve(static_cast<std::size_t>(*count));
  for (std::int32_t index = 0; index < *count; ++index) {
    nameCalls.push_back(
        connections_.send(indexedCall(busName, path, kActionInterface, "GetName", index)));
  }
  std::vector<std::string> names;
  names.reserve(nameCalls.size());
  for (auto& call : nameCalls) {
    const DBusMessagePtr reply = call.wait();
    if (const AXError code = failureOf(*handle, reply.get()); code != kAXErrorSuccess) {
      return code;
    }
    names.push_back(stringReply(reply.get()).value_or(""));
  }
  std::int32_t chosen = 0;
  for (const auto preferred : kPressActionNames) {
    const auto found = std::find(names.begin(), names.end(), preferred);
    if (found != names.end()) {
      chosen = static_cast<std::int32_t>(found - names.begin());
      break;
    }
  }
  const AXError code = press(*handle, chosen, false);
  if (code == kAXErrorSuccess) handle->pressAction = chosen;
  return code;
}

AXError AtspiAccessibility::press(const AtspiElement& element, std::int32_t action, bool check) {
  connections_.useDirectConnection(element.busName());
  if (check) {
    // Asked afresh, ahead of the press, so that it tells the element as it was before it.
    element.confirmedTurn = 0;
    element.answers = AtspiAnswers{};
    turns_.ask(element, AtspiRead::state);
  }
  auto call = connections_.send(
      indexedCall(element.busName(), element.path(), kActionInterface, "DoAction", action));
  const AXError checked = check ? turns_.confirm(element) : kAXErrorSuccess;
  const DBusMessagePtr reply = call.wait();
  // A press changes the element: nothing read of it before counts afterwards.
  element.answers = AtspiAnswers{};
  if (checked != kAXErrorSuccess) return checked;
  if (const AXError code = failureOf(element, reply.get()); code != kAXErrorSuccess) return code;
  const auto done = booleanReply(reply.get());
  if (!done) return kAXErrorCannotComplete;
  // The application answered, so it lives: a refusal is a plain failure.
  return *done ? kAXErrorSuccess : kAXErrorFailure;
}

AXError AtspiAccessibility::hitTest(const AccessibilityElement& element) {
  const auto* handle = element.as<AtspiElement>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (!handle->exists()) return kAXErrorInvalidUIElement;
  connections_.useDirectConnection(handle->busName());
  const DBusMessagePtr extents =
      connections_.send(windowExtentsCall(handle->busName(), handle->path())).wait();
  if (const AXError code = failureOf(*handle, extents.get()); code != kAXErrorSuccess) {
    // An element without a position (no Component) answers with an error of its own choosing.
    return code == kAXErrorCannotComplete ? code : kAXErrorNotImplemented;
  }
  const auto box = extentsReply(extents.get());
  if (!box) return kAXErrorNotImplemented;
  const DBusMessagePtr point =
      connections_
          .send(windowPointCall(handle->busName(), handle->path(), box->x + box->width / 2,
                                box->y + box->height / 2))
          .wait();
  if (const AXError code = failureOf(*handle, point.get()); code != kAXErrorSuccess) return code;
  // What was read of the element before may be what the page has just replaced.
  handle->answers = AtspiAnswers{};
  return kAXErrorSuccess;
}

std::vector<RunningApplication> AtspiAccessibility::runningApplications() {
  turns_.beginTurn();
  std::vector<RunningApplication> out;
  listing_ = desktop_.applications();
  listingTurn_ = turns_.turn();
  // The listing holds until the main loop next runs.
  turns_.armTurnEnd();
  auto descriptions = desktop_.describe(listing_);
  for (std::size_t index = 0; index < listing_.size(); ++index) {
    if (!descriptions[index]) continue;
    auto& [name, toolkit, windowTitles] = *descriptions[index];
    RunningApplication entry;
    entry.processIdentifier = listing_[index].processIdentifier;
    entry.name = std::move(name);
    entry.toolkit = std::move(toolkit);
    entry.windowTitles = std::move(windowTitles);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace hushwick::linux_platform
