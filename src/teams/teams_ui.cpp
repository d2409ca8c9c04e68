// SPDX-License-Identifier: MIT
#include "teams/teams_ui.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "platform/text.h"
#include "teams/background_page.h"
#include "teams/candidate_search.h"
#include "teams/meeting_choice.h"

namespace hushwick::TeamsUI {
namespace {

constexpr std::string_view kChildren = "AXChildren";
constexpr std::string_view kRole = "AXRole";
constexpr std::string_view kDOMIdentifier = "AXDOMIdentifier";
constexpr std::string_view kTitle = "AXTitle";
constexpr std::string_view kWindowRole = "AXWindow";
// A web page's document, and each frame's inside it.
constexpr std::string_view kWebAreaRole = "AXWebArea";
constexpr std::array<std::string_view, 1> kWebAreaRoles = {kWebAreaRole};
// A browser's tab strip, and each page's own tab lists after it.
constexpr std::array<std::string_view, 1> kTabGroupRoles = {"AXTabGroup"};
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

// Sets the deadline for the search that begins now, and clears it when the search ends. A
// search made inside a longer one (the searches again while a page tree fills) keeps the
// outer deadline: the whole operation has the one bound.
class SearchDeadline {
 public:
  explicit SearchDeadline(Context& context) : context_(context) {
    if (context.clock != nullptr && !context.searchDeadline) {
      context.searchDeadline = addSeconds(context.clock->monotonicNow(), kSearchTimeLimit);
      owner_ = true;
    }
  }
  SearchDeadline(const SearchDeadline&) = delete;
  SearchDeadline& operator=(const SearchDeadline&) = delete;
  ~SearchDeadline() {
    if (owner_) context_.searchDeadline.reset();
  }

 private:
  Context& context_;
  bool owner_ = false;
};

void remember(Context& context, const MicButton& button) {
  if (context.clock == nullptr) return;
  context.lastReading = Context::Reading{button.label, context.clock->monotonicNow()};
}

void forgetCached(Context& context) {
  context.cached.reset();
  context.lastReading.reset();
  context.lagging.reset();
  context.pageInFront.reset();
  context.readingMayBeStale = false;
  context.staleReadingHasFix = false;
  context.cachedBare = false;
}

// Before the button of a page whose window is out of sight (or has just come back) is read:
// a hit test on it makes a Chromium page bring its tree up to date, which it sends a moment
// later. Without that, the reading may show the state from before the last click. Asks nothing
// of a page in front, or of a client that keeps its tree current; a Gecko page out of sight
// cannot be hurried, so its reading counts as possibly old until its window is back.
void bringUpToDate(Context& context, const AccessibilityElement& button) {
  context.readingMayBeStale = false;
  context.staleReadingHasFix = false;
  if (!context.lagging || context.desktopWindows == nullptr) return;
  const auto inFront =
      teamsWindowInFront(context.desktopWindows->windows(), context.lagging->process,
                         context.lagging->client, context.lagging->tree);
  const bool lag = mayLagBehind(inFront, context.pageInFront);
  context.pageInFront = inFront;
  if (!lag) return;
  if (context.lagging->tree == HiddenTree::behindUntilShown) {
    context.readingMayBeStale = true;
    return;
  }
  if (context.accessibility.hitTest(button) != kAXErrorSuccess) {
    context.readingMayBeStale = true;
    context.staleReadingHasFix = true;
    return;
  }
  if (context.pause != nullptr) context.pause->pause(kRefreshWait);
}

// The cached button read afresh, without looking for Teams first: a button that still answers
// and qualifies belongs to a Teams that runs. Dropped when it no longer qualifies; kept when
// Teams gave no answer in time (stopped, or too busy), since nothing then says it went, and
// looking for Teams afresh would only meet the same silence.
struct CachedRead {
  std::optional<MicButton> button;
  bool silent = false;
};

CachedRead readCached(Context& context) {
  if (!context.cached || context.cachedBare) return {};
  bringUpToDate(context, *context.cached);
  auto button = asMicButton(context, *context.cached);
  if (button) {
    remember(context, *button);
    return {std::move(button), false};
  }
  // Why it did not qualify: the role asked again (the platform still holds that answer).
  AttributeValue role;
  if (context.accessibility.copyAttributeValue(*context.cached, kRole, role) ==
      kAXErrorCannotComplete) {
    return {std::nullopt, true};
  }
  forgetCached(context);
  return {};
}

// The label of the cached button to go by: the last reading while it is fresh, else read now.
CachedRead cachedLabel(Context& context) {
  if (!context.cached || context.cachedBare) return {};
  if (context.lastReading && context.clock != nullptr &&
      secondsBetween(context.lastReading->readAt, context.clock->monotonicNow()) <=
          kReadingFreshness) {
    return {MicButton{*context.cached, context.lastReading->label}, false};
  }
  return readCached(context);
}

AXError press(Context& context, const AccessibilityElement& element, const std::string& label) {
  const AXError code = context.accessibility.performAction(element, kPress);
  context.log.info("Pressed Teams mic button '%{public}s' -> %d", label, code);
  // The press changes the label: the next press reads it again.
  context.lastReading.reset();
  return code;
}

// The press of a cached button, without looking for Teams or the button; nullopt when it must be
// made the full way (no cached button, or the press failed with the element gone or refusing).
std::optional<Result> pressCached(Context& context, std::optional<bool> target) {
  const CachedRead read = cachedLabel(context);
  // Teams does not answer: no press can reach it now.
  if (read.silent) return Result::noMicButton;
  if (!read.button) return std::nullopt;
  const std::string& label = read.button->label;
  // A label that may be old says nothing of the state: the press goes toward the target as for
  // a state not known.
  if (target && !context.readingMayBeStale && showsMuted(label) == *target) {
    return Result::alreadyInSync;
  }
  const AccessibilityElement element = *context.cached;
  const AXError code = press(context, element, label);
  if (code == kAXErrorSuccess) return Result::pressed;
  // No answer in time: the application may still carry the press out once it gets to it, so it
  // is never made a second time.
  if (code == kAXErrorCannotComplete) return Result::noMicButton;
  forgetCached(context);
  return std::nullopt;
}

}  // namespace

namespace {

// Whether a tab strip of `application`'s windows lists a tab titled like a Teams page. The tab
// strip is the first tab group of a window in document order, before any page.
bool listsTeamsTab(Context& context, const RunningApplication& application) {
  const auto root = context.accessibility.createApplication(application.processIdentifier);
  for (const auto& window : children(context, root)) {
    if (string(context, window, kRole) != kWindowRole) continue;
    std::vector<AccessibilityElement> strips;
    if (context.accessibility.copyFirstElementsWithRoles(window, kTabGroupRoles, strips) !=
        kAXErrorSuccess) {
      continue;
    }
    for (const auto& tab : children(context, strips.front())) {
      const auto title = string(context, tab, kTitle);
      if (title && title->find(kTeamsWindowText) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<TeamsApplication> findTeams(Context& context) {
  context.teamsInBackgroundTab = false;
  const auto applications = context.runningApplications.runningApplications();
  std::optional<TeamsClient> client;
  auto chosen =
      std::find_if(applications.begin(), applications.end(), [&](const RunningApplication& app) {
        client = recognise(app);
        return client.has_value();
      });
  if (chosen == applications.end()) {
    // No window shows Teams in front: a browser may still hold it in a tab behind another page.
    // One that keeps background documents is searched there; of one that does not, the user
    // learns where Teams is.
    chosen =
        std::find_if(applications.begin(), applications.end(), [&](const RunningApplication& app) {
          return mayHoldTeamsTab(app) && listsTeamsTab(context, app);
        });
    if (chosen == applications.end()) return std::nullopt;
    if (!keepsBackgroundDocuments(*chosen)) {
      context.teamsInBackgroundTab = true;
      return std::nullopt;
    }
    client = TeamsClient::browser;
  }

  auto application = context.accessibility.createApplication(chosen->processIdentifier);
  // Done afresh on every call, also for a Teams process prepared before: a restarted Teams is a
  // new process that needs them again. None of them failing changes what follows.
  context.accessibility.setMessagingTimeout(application, kMessagingTimeout);
  context.accessibility.setBooleanAttributeTrue(application, kManualAccessibility);
  context.accessibility.setBooleanAttributeTrue(application, kEnhancedUserInterface);
  return TeamsApplication{std::move(application), *client, *chosen};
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
  // A browser that keeps its background tabs' documents may hold Teams behind any page, in any
  // window: every window is walked for its Teams pages.
  const bool everyTab = keepsBackgroundDocuments(teams.application);
  std::vector<AccessibilityElement> roots;
  std::size_t visited = 0;
  for (auto& window : children(context, teams.element)) {
    if (string(context, window, kRole) != kWindowRole) continue;
    if (!everyTab && !showsTeams(window)) continue;
    if (pastDeadline(context)) break;
    // The page in front comes first in the window's document order, after the browser's tab
    // strip, toolbar and bookmarks, and any other page is beside it: the browser finds them
    // without a question per control. A first page that is not Teams' (developer tools docked
    // before it, say), or a browser that cannot search, leaves the window to be walked.
    std::vector<AccessibilityElement> pages;
    if (!everyTab &&
        context.accessibility.copyFirstElementsWithRoles(window, kWebAreaRoles, pages) ==
            kAXErrorSuccess &&
        showsTeams(pages.front())) {
      for (auto& page : pages) {
        if (showsTeams(page)) roots.push_back(std::move(page));
      }
      continue;
    }
    std::vector<AccessibilityElement> queue{std::move(window)};
    for (std::size_t position = 0; position < queue.size() && visited < kNodeBudget;
         ++position, ++visited) {
      if (pastDeadline(context)) break;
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
  }
  return roots;
}

namespace {

// More top-level windows than Teams ever shows: an application listing more is searched as one
// tree, without a question per window.
constexpr std::size_t kMostWindows = 32;

// Teams' own application's windows when it shows several (a chat beside the meeting), each to
// be searched as a page of its own; none when it shows one.
std::vector<AccessibilityElement> applicationWindows(Context& context,
                                                     const TeamsApplication& teams) {
  std::vector<AccessibilityElement> windows = children(context, teams.element);
  if (windows.size() < 2 || windows.size() > kMostWindows) return {};
  std::erase_if(windows, [&](const AccessibilityElement& window) {
    return string(context, window, kRole) != kWindowRole;
  });
  if (windows.size() < 2) return {};
  return windows;
}

}  // namespace

std::vector<AccessibilityElement> teamsDocuments(Context& context, const TeamsApplication& teams) {
  if (teams.client == TeamsClient::browser) return searchRoots(context, teams);
  // Teams' own application is Teams throughout: every document in it is Teams'. Documents are
  // not entered, so this reads only the few elements of the windows around them.
  std::vector<AccessibilityElement> queue{teams.element};
  std::vector<AccessibilityElement> documents;
  for (std::size_t position = 0; position < queue.size() && position < kNodeBudget; ++position) {
    const AccessibilityElement element = std::move(queue[position]);
    if (string(context, element, kRole) == kWebAreaRole) {
      documents.push_back(element);
      continue;
    }
    for (auto& child : children(context, element)) {
      if (queue.size() >= kNodeBudget) break;
      queue.push_back(std::move(child));
    }
  }
  return documents;
}

std::size_t webContent(Context& context, const TeamsApplication& teams) {
  std::size_t total = 0;
  for (const auto& document : teamsDocuments(context, teams)) {
    total += children(context, document).size();
  }
  return total;
}

std::size_t webElementCount(Context& context, const TeamsApplication& teams) {
  std::size_t total = 0;
  for (const auto& document : teamsDocuments(context, teams)) {
    walk(context, document, [&](const AccessibilityElement& /*element*/, std::int64_t depth) {
      // The document itself is not content.
      if (depth > 0) ++total;
      return total >= kNodeBudget;
    });
  }
  return total;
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
    if (pastDeadline(context)) return;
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
  return asListedMicButton(context, element);
}

std::optional<MicButton> asListedMicButton(Context& context, const AccessibilityElement& element) {
  const std::string domIdentifier = string(context, element, kDOMIdentifier).value_or("");
  for (auto& label : labels(context, element)) {
    if (qualifies(label, domIdentifier)) return MicButton{element, std::move(label)};
  }
  return std::nullopt;
}

std::optional<MicButton> micButton(Context& context, const TeamsApplication& teams) {
  if (context.cached && !context.cachedBare) {
    // Read afresh, so the label and the state it shows are current.
    bringUpToDate(context, *context.cached);
    if (auto button = asMicButton(context, *context.cached)) {
      remember(context, *button);
      return button;
    }
  }
  forgetCached(context);
  context.bareChoice.reset();
  std::optional<PageButton> found;
  std::vector<AccessibilityElement> roots;
  {
    const SearchDeadline deadline(context);
    roots = searchRoots(context, teams);
    found = meetingButton(context, roots);
    // Teams' own application shows its windows in one tree, where a chat window's bare "Mute"
    // may come before the meeting's button: unless the surest kind was found, each window is
    // searched as a page of its own and the meeting's button chosen among them.
    if (teams.client == TeamsClient::application && found &&
        found->strength != ButtonStrength::identifier && !pastDeadline(context)) {
      if (auto windows = applicationWindows(context, teams); !windows.empty()) {
        if (auto better = meetingButton(context, windows)) {
          roots = std::move(windows);
          found = std::move(better);
        }
      }
    }
  }
  if (!found) return std::nullopt;
  context.cached = found->button.element;
  if (const HiddenTree tree = hiddenTree(teams.application); tree != HiddenTree::keptCurrent) {
    context.lagging = Context::BackgroundPage{teams.application.processIdentifier, teams.client,
                                              teams.application.name.value_or("Teams"), tree};
    // The search read the label before anyone asked the page to bring it up to date.
    bringUpToDate(context, found->button.element);
    if (auto again = asMicButton(context, found->button.element)) {
      found->button = std::move(*again);
    }
  }
  remember(context, found->button);
  if (found->strength == ButtonStrength::bareLabel) {
    context.cachedBare = true;
    context.bareChoice = string(context, roots[found->root], kTitle).value_or("");
  }
  return std::move(found->button);
}

std::optional<MicButton> micButton(Context& context, const AccessibilityElement& application) {
  return micButton(context, TeamsApplication{application, TeamsClient::application});
}

namespace {

enum class Occasion { press, poll };

// Lists the running applications again until Teams' pages show content, at most kContentWait.
// Each listing starts afresh, so no answer from before the pause is reused. `teams` is left as
// last found; false when the time ran out, or Teams went away or was replaced meanwhile.
bool waitForContent(Context& context, std::optional<TeamsApplication>& teams) {
  const std::int32_t process = teams->application.processIdentifier;
  const MonotonicTime deadline = addSeconds(context.clock->monotonicNow(), kContentWait);
  while (context.clock->monotonicNow() < deadline && !pastDeadline(context)) {
    context.pause->pause(kContentPollInterval);
    teams = findTeams(context);
    if (!teams || teams->application.processIdentifier != process) return false;
    if (webContent(context, *teams) > 0) return true;
  }
  return false;
}

// Looks again, a poll interval at a time, while Teams' pages gain content, at most kContentWait.
// True when the content grew (then stopped, or the time ran out): worth searching again. False
// when the first look found it unchanged, or Teams went away or was replaced meanwhile.
bool waitWhileGrowing(Context& context, std::optional<TeamsApplication>& teams,
                      std::size_t elements) {
  const std::int32_t process = teams->application.processIdentifier;
  const MonotonicTime deadline = addSeconds(context.clock->monotonicNow(), kContentWait);
  bool grew = false;
  while (context.clock->monotonicNow() < deadline && !pastDeadline(context)) {
    context.pause->pause(kContentPollInterval);
    teams = findTeams(context);
    if (!teams || teams->application.processIdentifier != process) return false;
    const std::size_t now = webElementCount(context, *teams);
    if (now == elements) return grew;
    grew = true;
    elements = now;
  }
  return grew;
}

// A Teams with windows on the desktop that is not on the accessibility bus at all.
void noteTeamsOffTheBus(Context& context) {
  context.hidden.reset();
  if (context.desktopWindows == nullptr || context.clock == nullptr || context.pause == nullptr) {
    return;
  }
  context.hidden = hiddenTeamsWindow(context.desktopWindows->windows(),
                                     context.runningApplications.runningApplications());
}

// The microphone button of the running Teams. When there is none and Teams' pages show no
// content yet, waits for them to fill and searches again; when they stay empty, notes Teams as
// hiding its controls. `teams` follows Teams across the wait.
std::optional<MicButton> findButton(Context& context, std::optional<TeamsApplication>& teams,
                                    Occasion occasion) {
  // The searches, the looks at the pages and the wait for them share the search's bound.
  const SearchDeadline deadline(context);
  if (auto button = micButton(context, *teams)) {
    context.hidden.reset();
    return button;
  }
  context.hidden.reset();
  if (context.clock == nullptr || context.pause == nullptr) return std::nullopt;
  // Out of time: a look at the pages now would wait behind whatever the application is still
  // working through for the search (a list of tens of thousands, say), a message timeout each.
  if (pastDeadline(context)) return std::nullopt;

  const std::int32_t process = teams->application.processIdentifier;
  const bool seen = context.waitedFor == process;
  const bool mayWait = occasion == Occasion::press ? !(seen && context.waitedInVain) : !seen;
  if (!mayWait) {
    if (webContent(context, *teams) == 0) {
      context.hidden = hiddenTeams(teams->application, teams->client);
    }
    return std::nullopt;
  }
  context.waitedFor = process;
  context.waitedInVain = false;

  if (webContent(context, *teams) > 0) {
    // Pages with content and no button: no meeting is open, unless the tree is still being
    // built (the first question wakes it, and it fills over the next moments). One look a poll
    // interval later tells the two apart; a tree that grew is waited for until it stops.
    // The search's own questions may have woken the tree after it had passed the pages by:
    // one more search finds what is there now.
    if (auto button = micButton(context, *teams)) return button;
    if (pastDeadline(context)) return std::nullopt;
    if (waitWhileGrowing(context, teams, webElementCount(context, *teams))) {
      if (auto button = micButton(context, *teams)) return button;
    }
    context.waitedInVain = true;
    return std::nullopt;
  }
  if (waitForContent(context, teams)) return micButton(context, *teams);
  if (!teams) return std::nullopt;
  if (teams->application.processIdentifier != process) return micButton(context, *teams);
  context.waitedInVain = true;
  context.hidden = hiddenTeams(teams->application, teams->client);
  return std::nullopt;
}

}  // namespace

std::optional<LaggingTeams> laggingTeams(const Context& context) {
  if (!context.readingMayBeStale || !context.staleReadingHasFix || !context.lagging) {
    return std::nullopt;
  }
  return LaggingTeams{context.lagging->process, context.lagging->program};
}

Inspection inspect(Context& context) {
  Inspection inspection;
  if (!context.accessibility.isProcessTrusted()) return inspection;
  inspection.teams = findTeams(context);
  if (!inspection.teams) {
    inspection.backgroundTab = context.teamsInBackgroundTab;
    noteTeamsOffTheBus(context);
    inspection.hidden = context.hidden;
    return inspection;
  }
  inspection.button = findButton(context, inspection.teams, Occasion::press);
  inspection.hidden = context.hidden;
  inspection.lagging = laggingTeams(context);
  if (inspection.teams) inspection.webElements = webElementCount(context, *inspection.teams);
  return inspection;
}

void prepare(Context& /*context*/) {
  // The case mapping loads its tables at its first use.
  (void)lowercased("Mute");
}

Result setMuted(Context& context, std::optional<bool> target) {
  if (!context.accessibility.isProcessTrusted()) {
    context.hidden.reset();
    return Result::notTrusted;
  }
  if (const auto result = pressCached(context, target)) {
    context.hidden.reset();
    return *result;
  }
  auto teams = findTeams(context);
  if (!teams) {
    noteTeamsOffTheBus(context);
    return Result::teamsNotRunning;
  }
  const auto button = findButton(context, teams, Occasion::press);
  if (!button) return Result::noMicButton;
  if (target && !context.readingMayBeStale && showsMuted(button->label) == *target) {
    return Result::alreadyInSync;
  }
  if (context.bareChoice) {
    // Pressed all the same, as the only candidate; the line tells a wrong press apart.
    context.log.info(
        "No meeting found: only the bare label '%{public}s' in '%{public}s' names a microphone "
        "button",
        button->label, *context.bareChoice);
  }

  // The cached element stays after a failed press: the button may well answer the next one.
  return press(context, button->element, button->label) == kAXErrorSuccess ? Result::pressed
                                                                           : Result::noMicButton;
}

std::optional<bool> currentMuteState(Context& context) {
  if (!context.accessibility.isProcessTrusted()) {
    context.hidden.reset();
    return std::nullopt;
  }
  const CachedRead read = readCached(context);
  // A state that may be old is no state: the headset stays as it is until a current reading.
  if (read.button && context.readingMayBeStale) return std::nullopt;
  if (read.button) {
    context.hidden.reset();
    return showsMuted(read.button->label);
  }
  if (read.silent) return std::nullopt;
  auto teams = findTeams(context);
  if (!teams) {
    noteTeamsOffTheBus(context);
    return std::nullopt;
  }
  const auto button = findButton(context, teams, Occasion::poll);
  if (!button || context.readingMayBeStale) return std::nullopt;
  return showsMuted(button->label);
}

}  // namespace hushwick::TeamsUI
