#include "teams/teams_ui.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "platform/text.h"
#include "teams/candidate_search.h"

namespace hushwick::TeamsUI {
namespace {

constexpr std::string_view kChildren = "AXChildren";
constexpr std::string_view kRole = "AXRole";
constexpr std::string_view kDOMIdentifier = "AXDOMIdentifier";
constexpr std::string_view kTitle = "AXTitle";
constexpr std::string_view kWindowRole = "AXWindow";
// A web page's document, and each frame's inside it.
constexpr std::string_view kWebAreaRole = "AXWebArea";
constexpr std::string_view kPress = "AXPress";
// Both make Teams' web view build its accessibility tree, which it otherwise leaves out.
constexpr std::string_view kManualAccessibility = "AXManualAccessibility";
constexpr std::string_view kEnhancedUserInterface = "AXEnhancedUserInterface";

constexpr std::string_view kMicrophoneButtonIdentifier = "microphone-button";

// The button offers the opposite of Teams' state: "Unmute" while the microphone is muted.
bool showsMuted(std::string_view label) { return lowercased(label).starts_with("unmute"); }

bool qualifies(std::string_view label, std::string_view domIdentifier) {
  const std::string lower = lowercased(label);
  if (!lower.starts_with("mute") && !lower.starts_with("unmute")) return false;
  return lower.find("mic") != std::string::npos || lower.find("⌘") != std::string::npos ||
         lower.find("shift") != std::string::npos || lower == "mute" || lower == "unmute" ||
         domIdentifier == kMicrophoneButtonIdentifier;
}

// The element's children, none when the read fails or gives no list.
std::vector<AccessibilityElement> children(Context& context, const AccessibilityElement& element) {
  AttributeValue value;
  if (context.accessibility.copyAttributeValue(element, kChildren, value) != kAXErrorSuccess) {
    return {};
  }
  auto* list = std::get_if<std::vector<AccessibilityElement>>(&value);
  if (list == nullptr) return {};
  return std::move(*list);
}

}  // namespace

std::optional<TeamsApplication> findTeams(Context& context) {
  const auto applications = context.runningApplications.runningApplications();
  std::optional<TeamsClient> client;
  const auto chosen =
      std::find_if(applications.begin(), applications.end(), [&](const RunningApplication& app) {
        client = recognise(app);
        return client.has_value();
      });
  if (chosen == applications.end()) return std::nullopt;

  auto application = context.accessibility.createApplication(chosen->processIdentifier);
  // Done afresh on every call, also for a Teams process prepared before: a restarted Teams is a
  // new process that needs them again. None of them failing changes what follows.
  context.accessibility.setMessagingTimeout(application, kMessagingTimeout);
  context.accessibility.setBooleanAttributeTrue(application, kManualAccessibility);
  context.accessibility.setBooleanAttributeTrue(application, kEnhancedUserInterface);
  return TeamsApplication{std::move(application), *client};
}

std::optional<AccessibilityElement> teamsApp(Context& context) {
  auto teams = findTeams(context);
  if (!teams) return std::nullopt;
  return std::move(teams->element);
}

std::vector<AccessibilityElement> searchRoots(Context& context, const TeamsApplication& teams) {
  if (teams.client == TeamsClient::application) return {teams.element};
  const auto showsTeams = [&](const AccessibilityElement& element) {
    const auto title = string(context, element, kTitle);
    return title && title->find(kTeamsWindowText) != std::string::npos;
  };
  std::vector<AccessibilityElement> queue;
  for (auto& window : children(context, teams.element)) {
    if (string(context, window, kRole) == kWindowRole && showsTeams(window)) {
      queue.push_back(std::move(window));
    }
  }
  std::vector<AccessibilityElement> roots;
  for (std::size_t position = 0; position < queue.size() && position < kNodeBudget; ++position) {
    const AccessibilityElement element = std::move(queue[position]);
    if (string(context, element, kRole) == kWebAreaRole) {
      // A page of its own: another tab's, or Teams'. Frames inside it are searched with it.
      if (showsTeams(element)) roots.push_back(element);
      continue;
    }
    for (auto& child : children(context, element)) {
      if (queue.size() >= kNodeBudget) break;
      queue.push_back(std::move(child));
    }
  }
  return roots;
}

std::optional<std::string> string(Context& context, const AccessibilityElement& element,
                                  std::string_view attribute) {
  AttributeValue value;
  if (context.accessibility.copyAttributeValue(element, attribute, value) != kAXErrorSuccess) {
    return std::nullopt;
  }
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return std::nullopt;
}

std::vector<std::string> labels(Context& context, const AccessibilityElement& element) {
  std::vector<std::string> out;
  for (const auto attribute : kLabelAttributes) {
    auto text = string(context, element, attribute);
    if (text && !text->empty()) out.push_back(std::move(*text));
  }
  return out;
}

void walk(Context& context, const AccessibilityElement& root, const Visitor& visit) {
  struct Entry {
    AccessibilityElement element;
    std::int64_t depth;
  };
  // A queue with a read position. Entries at or past the budget could never be visited, so
  // they are not kept: a wide or self-listing tree must not pile up handles to remote elements.
  std::vector<Entry> queue;
  queue.push_back({root, 0});
  for (std::size_t position = 0; position < queue.size() && position < kNodeBudget; ++position) {
    // Taken out of the queue: appending below may move its storage, and the slot is never read
    // again, so the handle goes as soon as the element's turn is over.
    const Entry entry = std::move(queue[position]);
    if (visit(entry.element, entry.depth)) return;

    AttributeValue children;
    if (context.accessibility.copyAttributeValue(entry.element, kChildren, children) !=
        kAXErrorSuccess) {
      continue;
    }
    auto* list = std::get_if<std::vector<AccessibilityElement>>(&children);
    if (list == nullptr) continue;
    for (auto& child : *list) {
      if (queue.size() >= kNodeBudget) break;
      queue.push_back({std::move(child), entry.depth + 1});
    }
  }
}

std::optional<MicButton> asMicButton(Context& context, const AccessibilityElement& element) {
  const auto role = string(context, element, kRole);
  if (!role) return std::nullopt;
  if (std::find(kButtonRoles.begin(), kButtonRoles.end(), *role) == kButtonRoles.end()) {
    return std::nullopt;
  }
  const std::string domIdentifier = string(context, element, kDOMIdentifier).value_or("");
  for (auto& label : labels(context, element)) {
    if (qualifies(label, domIdentifier)) return MicButton{element, std::move(label)};
  }
  return std::nullopt;
}

std::optional<MicButton> micButton(Context& context, const TeamsApplication& teams) {
  if (context.cached) {
    // Read afresh, so the label and the state it shows are current.
    if (auto button = asMicButton(context, *context.cached)) return button;
  }
  context.cached.reset();
  std::optional<MicButton> found;
  for (const auto& root : searchRoots(context, teams)) {
    found = firstMicButton(context, root);
    if (found) break;
  }
  if (found) context.cached = found->element;
  return found;
}

std::optional<MicButton> micButton(Context& context, const AccessibilityElement& application) {
  return micButton(context, TeamsApplication{application, TeamsClient::application});
}

Result setMuted(Context& context, std::optional<bool> target) {
  if (!context.accessibility.isProcessTrusted()) return Result::notTrusted;
  const auto teams = findTeams(context);
  if (!teams) return Result::teamsNotRunning;
  const auto button = micButton(context, *teams);
  if (!button) return Result::noMicButton;
  if (target && showsMuted(button->label) == *target) return Result::alreadyInSync;

  const AXError code = context.accessibility.performAction(button->element, kPress);
  context.log.info("Pressed Teams mic button '%{public}s' -> %d", button->label, code);
  // The cached element stays after a failed press: the button may well answer the next one.
  return code == kAXErrorSuccess ? Result::pressed : Result::noMicButton;
}

std::optional<bool> currentMuteState(Context& context) {
  if (!context.accessibility.isProcessTrusted()) return std::nullopt;
  const auto teams = findTeams(context);
  if (!teams) return std::nullopt;
  const auto button = micButton(context, *teams);
  if (!button) return std::nullopt;
  return showsMuted(button->label);
}

}  // namespace hushwick::TeamsUI
