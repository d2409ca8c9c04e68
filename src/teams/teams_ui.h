// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "teams/background_page.h"
#include "teams/mic_button.h"
#include "teams/teams_control.h"
#include "teams/teams_recognition.h"
#include "teams/teams_ui_context.h"

// Teams' microphone, reached through its accessibility tree: find the running Teams, walk its
// elements within a budget, recognise the meeting's microphone button by role and label, keep it
// for later, press it, and tell Teams' mute state from its label. Every call is synchronous and
// blocks while Teams answers: the program makes them on its Teams worker (LiveTeamsControl),
// never on its main thread, and hands the outcomes back there.
namespace hushwick::TeamsUI {

// The attributes by which an element names itself, in the order they are tried.
inline constexpr std::array<std::string_view, 4> kLabelAttributes = {"AXDescription", "AXTitle",
                                                                     "AXHelp", "AXDOMIdentifier"};

// Elements one walk visits at most. Teams' tree is large and may list an element more than
// once; this budget alone bounds a walk.
inline constexpr std::size_t kNodeBudget = 40000;

// How long each message to the Teams application element may wait for an answer.
inline constexpr float kMessagingTimeout = 1.0F;

// How long a search for the button may go on before it gives up as one that spent its budget
// does. Four times the slowest search of a large meeting page (1,750 elements, 0.6 s) seen on a
// loaded machine, so that real meetings are always searched to the end; and short enough that
// a press into a tree that is far too large, or an application that answers too slowly, is
// answered while the user still waits for it, before they would press again.
inline constexpr double kSearchTimeLimit = 2.5;

// How old a label read of the cached button may be for a press to go by it without reading it
// again: a little over the in-call poll's interval, so that during a call, where the poll reads
// the button every second, a press is one message to Teams.
inline constexpr double kReadingFreshness = 1.5;

// Called for each element of a walk with its depth (the root has 0); returns true to stop the
// walk at once, false to go on.
using Visitor = std::function<bool(const AccessibilityElement& element, std::int64_t depth)>;

// --- The two operations the rest of the program uses, and what readies them. ---

// Readies what the first press would otherwise set up while the user waits: the case mapping
// that labels are compared with. Asks Teams nothing.
void prepare(Context& context);

// Presses Teams' microphone button when Teams' mute must change. `target` true: Teams must end
// muted; false: live; nullopt: toggle whatever the state. A cached button is pressed straight
// away (one message when its label was read within kReadingFreshness, else one read before);
// only when that press fails with an error other than a missing answer does the press look for
// Teams and its button afresh.
Result setMuted(Context& context, std::optional<bool> target);

// Teams' microphone mute (true muted) as its button shows it now; nullopt when it cannot be told.
// A cached button is read without looking for Teams first (one exchange of messages); when it no
// longer qualifies, Teams and its button are looked for afresh.
std::optional<bool> currentMuteState(Context& context);

// --- Their building blocks. ---

// The running Teams: its application element and the form in which it shows Teams.
struct TeamsApplication {
  AccessibilityElement element;
  TeamsClient client;
  // The application as the workspace listed it.
  RunningApplication application = {};
};

// The first running application that is Teams (see recognise), its element prepared for the
// messages that follow, or nullopt when none is. When no window shows Teams in front, the first
// browser whose tab strip lists a Teams tab: one that keeps background documents
// (keepsBackgroundDocuments) as Teams, the others only noted (Context::teamsInBackgroundTab).
std::optional<TeamsApplication> findTeams(Context& context);

// The application element of findTeams.
std::optional<AccessibilityElement> teamsApp(Context& context);

// Where the search for the microphone button starts. Teams' own application: its element, the
// whole tree being Teams (the press searches its windows one by one when the tree's first button
// may not be the meeting's). A browser: the web documents showing Teams (role "AXWebArea", titled
// like a Teams page) in the windows whose title shows Teams (in every window, walked, for a
// browser that keeps background documents), so that the browser's tab strip,
// toolbar, bookmarks, menus and other tabs are never searched. In each such window, when the
// first web document in document order is Teams' (copyFirstElementsWithRoles): it and the Teams
// documents beside it. Otherwise (the first is another page, or the browser cannot search) the
// window is walked: roles, titles and children only, breadth-first within the node budget, never
// entering a document, and every Teams page met is a root. An empty list when there is none.
std::vector<AccessibilityElement> searchRoots(Context& context, const TeamsApplication& teams);

// How long a search waits, within the press, for a Teams page whose tree is still empty (a
// browser builds it only once an assistive client first asks), and how often it looks.
inline constexpr double kContentWait = 1.0;
inline constexpr double kContentPollInterval = 0.05;

// The Teams web documents (role "AXWebArea"): for a browser those of searchRoots, for Teams' own
// application those in its windows. Found without entering any document.
std::vector<AccessibilityElement> teamsDocuments(Context& context, const TeamsApplication& teams);

// The children of Teams' web documents, all together: 0 while the pages show nothing to
// accessibility.
std::size_t webContent(Context& context, const TeamsApplication& teams);

// The elements under Teams' web documents, counted within the node budget.
std::size_t webElementCount(Context& context, const TeamsApplication& teams);

// The Teams whose last reading may show an old state (see background_page.h), nullopt when the
// reading was current.
std::optional<LaggingTeams> laggingTeams(const Context& context);

// What the check command reports of Teams: reads only, presses nothing, and waits for a page
// tree still being built like a press does.
struct Inspection {
  std::optional<TeamsApplication> teams;
  std::size_t webElements = 0;
  std::optional<MicButton> button;
  std::optional<HiddenTeams> hidden;
  std::optional<LaggingTeams> lagging;
  // No Teams in front, but in a browser tab behind another page (see Context).
  bool backgroundTab = false;
};
Inspection inspect(Context& context);

// An attribute's value when the read succeeds and gives a text; nullopt for a failed read, an
// absent value and a value of any other kind alike.
std::optional<std::string> string(Context& context, const AccessibilityElement& element,
                                  std::string_view attribute);

// The element's non-empty label texts, in label-attribute order, as read.
std::vector<std::string> labels(Context& context, const AccessibilityElement& element);

// Visits the tree under `root` breadth-first, root first, until `visit` returns true, the tree is
// exhausted, kNodeBudget elements have been visited or the search's deadline has passed. An element
// is visited before its children are read. There is no record of elements already seen: one listed
// under two parents is visited twice.
void walk(Context& context, const AccessibilityElement& root, const Visitor& visit);

// The element with its qualifying label when it is Teams' microphone button, else nullopt.
std::optional<MicButton> asMicButton(Context& context, const AccessibilityElement& element);

// The same for an element that a search by kButtonRoles listed, whose role is therefore one of
// them: its DOM identifier and labels decide, and its role is not read again.
std::optional<MicButton> asListedMicButton(Context& context, const AccessibilityElement& element);

// The microphone button of the running Teams: the cached one while it still qualifies, else the
// first one in breadth-first order under its search roots, root after root (which becomes the
// cached one), found by a search by role where the application offers one (see
// firstMicButton) and by a walk elsewhere. With a clock the search gives up after
// kSearchTimeLimit, as if nothing were found; the next call starts afresh.
std::optional<MicButton> micButton(Context& context, const TeamsApplication& teams);

// The same, for a tree that is Teams throughout under `application`.
std::optional<MicButton> micButton(Context& context, const AccessibilityElement& application);

}  // namespace hushwick::TeamsUI
