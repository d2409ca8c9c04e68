// SPDX-License-Identifier: MIT
#include "teams/candidate_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fakes/fake_main_queue.h"
#include "teams_fixture.h"

namespace hushwick {
namespace {

using RoleSearch = fakes::FakeAccessibility::RoleSearch;
using ::testing::ElementsAre;

constexpr const char* kLive = "Mute (⌘+Shift+M)";
constexpr const char* kMuted = "Unmute (Ctrl+Shift+M)";
// Begins like the button's label, names no microphone: never the button.
constexpr const char* kDecoy = "Muted notifications for this thread";

class CandidateSearchTest : public TeamsFixture {
 public:
  // For the table's tree builders.
  using TeamsFixture::addButton;
  using TeamsFixture::addElement;
  using TeamsFixture::ax;

  // A tree root of its own, not an application: the search is asked of any root.
  NodeId addRoot() {
    const NodeId root = ax.addElement();
    ax.setText(root, "AXRole", "AXWebArea");
    return root;
  }

  NodeId addCheckBox(NodeId parent, const std::string& description) {
    return addElement(parent, "AXCheckBox", description);
  }

 protected:
  // What each way finds under `root`: the search by role (depths first, or the platform judging
  // labels first), and the walk.
  std::optional<NodeId> bySearch(NodeId root, RoleSearch way = RoleSearch::traversal) {
    ax.roleSearch = way;
    const auto search = TeamsUI::searchCandidates(context, ax.element(root));
    EXPECT_TRUE(search.answered);
    return search.button ? ax.idOf(search.button->element) : std::nullopt;
  }
  std::optional<NodeId> byWalk(NodeId root) {
    const auto found = TeamsUI::walkForMicButton(context, ax.element(root));
    return found ? ax.idOf(found->element) : std::nullopt;
  }
};

// Trees where document order and the walk's order part: each case names the element the walk
// chooses, and the search must choose the same.
TEST_F(CandidateSearchTest, ChoosesWhatTheWalkChooses) {
  struct Tree {
    NodeId root;
    std::optional<NodeId> expected;
  };
  struct Case {
    const char* name;
    Tree (*build)(CandidateSearchTest& t);
  } cases[] = {
      {"a shallow button listed after a deep one",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         t.addButton(t.addElement(t.addElement(root, "AXGroup"), "AXGroup"), kLive);
         const NodeId shallow = t.addButton(root, kMuted);
         return Tree{root, shallow};
       }},
      {"a deep branch first, the button one level up in a later branch",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         const NodeId first = t.addElement(root, "AXGroup");
         t.addButton(t.addElement(first, "AXGroup"), kLive);  // depth 3, first in document order
         const NodeId button = t.addButton(t.addElement(root, "AXGroup"), kMuted);  // depth 2
         return Tree{root, button};
       }},
      {"at one depth, the branch listed first",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         const NodeId first = t.addButton(t.addElement(root, "AXGroup"), kMuted);
         t.addButton(t.addElement(root, "AXGroup"), kLive);
         return Tree{root, first};
       }},
      {"buttons sharing one label: the first the walk reaches",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         const NodeId group = t.addElement(root, "AXGroup");
         t.addButton(t.addElement(group, "AXGroup"), "Mute");
         const NodeId first = t.addButton(group, "Mute");
         t.addButton(group, "Mute");
         return Tree{root, first};
       }},
      {"shallow decoys, the button deep behind them",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         for (int i = 0; i < 5; ++i) t.addButton(root, kDecoy);
         t.addCheckBox(root, "Reply");
         NodeId deep = root;
         for (int i = 0; i < 6; ++i) deep = t.addElement(deep, "AXGroup");
         const NodeId button = t.addButton(deep, kLive);
         return Tree{root, button};
       }},
      {"a check box is a button too",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         t.addButton(t.addElement(root, "AXGroup"), kLive);
         const NodeId box = t.addCheckBox(root, "Mute microphone");
         return Tree{root, box};
       }},
      {"a frame's document inside the page",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         const NodeId frame = t.addElement(t.addElement(root, "AXGroup"), "AXWebArea");
         t.addButton(t.addElement(root, "AXGroup"), kDecoy);
         const NodeId button = t.addButton(frame, kLive);
         return Tree{root, button};
       }},
      {"the root itself",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         t.ax.setText(root, "AXRole", "AXButton");
         t.ax.setText(root, "AXDescription", kLive);
         t.addButton(root, kMuted);
         return Tree{root, root};
       }},
      {"a role that no button has, whatever its label",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         t.addElement(root, "AXStaticText", kLive);
         t.addElement(root, "AXMenuItem", kLive);
         const NodeId button = t.addButton(t.addElement(root, "AXGroup"), kLive);
         return Tree{root, button};
       }},
      {"a button whose role cannot be read",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         t.ax.setReadCode(t.addButton(root, kLive), "AXRole", kAXErrorCannotComplete);
         const NodeId button = t.addButton(t.addElement(root, "AXGroup"), kMuted);
         return Tree{root, button};
       }},
      {"under an element whose children cannot be read",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         const NodeId closed = t.addElement(root, "AXGroup");
         t.addButton(closed, kLive);
         t.ax.setReadCode(closed, "AXChildren", kAXErrorCannotComplete);
         const NodeId button =
             t.addButton(t.addElement(t.addElement(root, "AXGroup"), "AXGroup"), kMuted);
         return Tree{root, button};
       }},
      {"under an element that went",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         const NodeId gone = t.addElement(root, "AXGroup");
         t.addButton(gone, kLive);
         t.ax.invalidate(gone);
         return Tree{root, std::nullopt};
       }},
      {"an element listed under two parents, shallower the second time",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         const NodeId deep = t.addElement(t.addElement(root, "AXGroup"), "AXGroup");
         const NodeId shared = t.addButton(deep, kLive);
         t.addButton(t.addElement(root, "AXGroup"), kDecoy);
         t.ax.addChild(root, shared);
         return Tree{root, shared};
       }},
      {"no button at all",
       [](CandidateSearchTest& t) {
         const NodeId root = t.addRoot();
         t.addButton(root, kDecoy);
         t.addButton(t.addElement(root, "AXGroup"), "Camera");
         return Tree{root, std::nullopt};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree = c.build(*this);

    EXPECT_EQ(byWalk(tree.root), tree.expected);
    EXPECT_EQ(bySearch(tree.root), tree.expected);
    EXPECT_EQ(bySearch(tree.root, RoleSearch::labelsFirst), tree.expected) << "labels first";
  }
}

// Random trees: decoys at several depths, frames, buttons sharing labels, elements listed twice,
// reads that fail. The search and the walk must agree on every one.
TEST_F(CandidateSearchTest, AgreesWithTheWalkOnGeneratedTrees) {
  const char* labels[] = {kLive, kMuted, kDecoy, "Mute", "Reply", "Camera", "Unmute microphone",
                          ""};
  const char* otherRoles[] = {"AXGroup", "AXStaticText", "AXWebArea", "AXToolbar", "AXList"};
  std::size_t found = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    std::minstd_rand random(seed);
    const auto chance = [&](unsigned percent) { return random() % 100U < percent; };
    const NodeId root = addRoot();
    std::vector<NodeId> nodes{root};
    const std::size_t size = 5 + random() % 120;
    // Rare enough that most trees have few, often no, qualifying buttons.
    const auto qualifyingShare = static_cast<unsigned>(2 + random() % 10);
    for (std::size_t i = 0; i < size; ++i) {
      // Parents drawn from the later part of the tree make it deep as well as wide.
      const std::size_t from = chance(50) ? nodes.size() / 2 : 0;
      const NodeId parent = nodes[from + random() % (nodes.size() - from)];
      NodeId node = 0;
      if (chance(30)) {
        const char* label =
            chance(qualifyingShare * 3) ? labels[random() % 2] : labels[2 + random() % 6];
        node = chance(70) ? addButton(parent, label) : addCheckBox(parent, label);
        if (chance(10)) ax.setText(node, "AXDOMIdentifier", "microphone-button");
        if (chance(5)) ax.setReadCode(node, "AXRole", kAXErrorCannotComplete);
      } else {
        node = addElement(parent, otherRoles[random() % 5]);
      }
      if (chance(3)) ax.setReadCode(parent, "AXChildren", kAXErrorCannotComplete);
      if (chance(2)) ax.invalidate(node);
      // Listed a second time under another element that is not below it.
      if (chance(3)) ax.addChild(nodes[random() % nodes.size()], node);
      nodes.push_back(node);
    }
    const auto walked = byWalk(root);
    EXPECT_EQ(bySearch(root), walked);
    EXPECT_EQ(bySearch(root, RoleSearch::labelsFirst), walked) << "labels first";
    if (walked) ++found;
  }
  // The set must hold trees with a button and trees without one to prove anything.
  EXPECT_GT(found, 100U);
  EXPECT_LT(found, 380U);
}

TEST_F(CandidateSearchTest, ReadsNothingOfTheTreeBeyondTheCandidatesBeforeTheChoice) {
  const NodeId root = addRoot();
  std::vector<NodeId> deepDecoys;
  deepDecoys.reserve(50);
  NodeId deep = root;
  for (int i = 0; i < 4; ++i) deep = addElement(deep, "AXGroup");
  for (int i = 0; i < 50; ++i) deepDecoys.push_back(addButton(deep, kDecoy));
  const NodeId toolbar = addElement(root, "AXToolbar");
  const NodeId camera = addButton(toolbar, "Turn camera off (Ctrl+Shift+O)");
  const NodeId button = addButton(toolbar, kLive);
  const NodeId leave = addButton(toolbar, "Leave (Ctrl+Shift+H)");
  ax.clearMessages();

  EXPECT_EQ(bySearch(root), button);

  EXPECT_EQ(ax.count(Op::copyElementsWithRoles), 1U);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), 0U) << "no element's children read";
  EXPECT_GT(ax.readsOf(camera), 0U);
  EXPECT_EQ(ax.readsOf(leave), 0U) << "nothing is read after the first that qualifies";
  for (const NodeId decoy : deepDecoys) EXPECT_EQ(ax.readsOf(decoy), 0U);
  EXPECT_EQ(ax.readsOf(deep), 0U);
}

// A meeting whose participants each have a button of their own that begins like the
// microphone's and never qualifies: judged by their labels first, none of them costs a depth,
// and the choice is still the walk's, whether the look-alikes lie deeper than the meeting's
// button or as deep, or shallower.
TEST_F(CandidateSearchTest, LookAlikesThatNeverQualifyCostNoDepth) {
  struct Case {
    const char* name;
    // Levels between the participants' list and their buttons.
    int participantDepth;
  } cases[] = {{"participants deeper than the controls", 2}, {"as deep", 1}, {"shallower", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId root = addRoot();
    const NodeId list = addElement(root, "AXList");
    for (int i = 0; i < 1500; ++i) {
      NodeId holder = list;
      for (int level = 0; level < c.participantDepth; ++level) {
        holder = addElement(holder, "AXListItem");
      }
      addButton(holder, "Mute participant " + std::to_string(i));
    }
    const NodeId toolbar = addElement(addElement(root, "AXRegion"), "AXToolbar");
    addButton(toolbar, "Turn camera off (Ctrl+Shift+O)");
    const NodeId button = addButton(toolbar, kLive);
    // Qualifies, deeper than the meeting's button: kept, and left out once that one is found.
    NodeId deep = root;
    for (int level = 0; level < 6; ++level) deep = addElement(deep, "AXGroup");
    const NodeId deeper = addButton(deep, "Mute");
    ax.clearMessages();

    EXPECT_EQ(byWalk(root), button);
    EXPECT_EQ(bySearch(root, RoleSearch::labelsFirst), button);
    EXPECT_THAT(ax.roleSearchKept, ElementsAre(button, deeper));
  }
}

TEST_F(CandidateSearchTest, JudgingLabelsFirstEndsAtTheSearchBound) {
  // Each message takes a millisecond: the 1,500 look-alikes' labels outlast the bound.
  fakes::FakeMainQueue time;
  TeamsUI::Context clocked{ax, apps, sink, &time};
  ax.onMessage = [&time] { time.advance(0.001); };
  ax.roleSearch = RoleSearch::labelsFirst;
  const NodeId root = addRoot();
  NodeId lastParticipant = 0;
  for (int i = 0; i < 1500; ++i) {
    lastParticipant = addButton(root, "Mute participant " + std::to_string(i));
  }
  addButton(addElement(root, "AXToolbar"), kLive);
  ax.clearMessages();
  const MonotonicTime start = time.monotonicNow();

  clocked.searchDeadline = addSeconds(start, TeamsUI::kSearchTimeLimit);
  EXPECT_EQ(TeamsUI::firstMicButton(clocked, ax.element(root)), std::nullopt);

  EXPECT_LE(secondsBetween(start, time.monotonicNow()), TeamsUI::kSearchTimeLimit + 0.01);
  EXPECT_EQ(ax.readsOf(lastParticipant), 0U) << "judging stopped at the bound";
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), 0U) << "and no walk followed";
}

TEST_F(CandidateSearchTest, WhereTheApplicationCannotSearchTheWalkChooses) {
  struct Case {
    const char* name;
    RoleSearch search;
  } cases[] = {
      {"no search by role offered", RoleSearch::notImplemented},
      {"the search outlasts its timeout", RoleSearch::timesOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId root = addRoot();
    addButton(addElement(addElement(root, "AXGroup"), "AXGroup"), kLive);
    const NodeId button = addButton(addElement(root, "AXGroup"), kMuted);
    ax.roleSearch = c.search;
    ax.clearMessages();

    EXPECT_FALSE(TeamsUI::searchCandidates(context, ax.element(root)).answered);
    const auto found = TeamsUI::firstMicButton(context, ax.element(root));

    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(ax.idOf(found->element), button);
    EXPECT_GT(ax.count(Op::copyAttributeValue, "AXChildren"), 0U) << "the tree was walked";
  }
}

TEST_F(CandidateSearchTest, ATreeThatListsItselfEndsInTheWalkWithItsBudget) {
  // The search never ends in such a tree and fails as one that outlasts its timeout would; the
  // walk that follows stops at its budget.
  const NodeId root = addRoot();
  const NodeId group = addElement(root, "AXGroup");
  ax.addChild(group, root);
  ax.roleSearchReach = 100'000;
  ax.clearMessages();

  EXPECT_EQ(TeamsUI::firstMicButton(context, ax.element(root)), std::nullopt);

  EXPECT_EQ(ax.count(Op::copyElementsWithRoles), 1U);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXChildren"), TeamsUI::kNodeBudget);
}

TEST_F(CandidateSearchTest, BeyondTheWalksBudgetTheSearchStillFindsTheButton) {
  // The root, then elements of another role, then the button, all in one level: past the
  // walk's budget, which the search does not have.
  const NodeId root = addRoot();
  for (std::size_t i = 0; i < TeamsUI::kNodeBudget; ++i) addElement(root, "AXStaticText");
  const NodeId button = addButton(root, kLive);

  EXPECT_EQ(byWalk(root), std::nullopt);
  EXPECT_EQ(bySearch(root), button);
}

TEST_F(CandidateSearchTest, AListThatMayBeCutShortIsNotTrusted) {
  // As many candidates as a search hands out: the qualifying one, listed last, might as well
  // have been left out, so the walk decides (and its budget ends before the button).
  const NodeId root = addRoot();
  for (std::size_t i = 0; i < TeamsUI::kNodeBudget; ++i) addButton(root, kDecoy);
  addButton(root, kLive);

  EXPECT_FALSE(TeamsUI::searchCandidates(context, ax.element(root)).answered);
  EXPECT_EQ(TeamsUI::firstMicButton(context, ax.element(root)), std::nullopt);
}

TEST_F(CandidateSearchTest, InABrowserEachTeamsPageIsSearchedInTurn) {
  const NodeId application = ax.addElement();
  ax.setText(application, "AXRole", "AXApplication");
  ax.setApplication(kTeamsPid, application);
  apps.applications = {
      {std::nullopt, kTeamsPid, "Chromium", "Chromium", {"Chat | Microsoft Teams - Chromium"}}};
  const NodeId window = addElement(application, "AXWindow");
  ax.setText(window, "AXTitle", "Chat | Microsoft Teams - Chromium");
  addButton(window, kMuted);  // the browser's own control
  const NodeId chat = addElement(window, "AXWebArea");
  ax.setText(chat, "AXTitle", "Chat | Microsoft Teams");
  addButton(chat, "Reply");
  const NodeId meeting = addElement(window, "AXWebArea");
  ax.setText(meeting, "AXTitle", "Meeting | Microsoft Teams");
  const NodeId button = addButton(addElement(meeting, "AXToolbar"), kLive);
  ax.clearMessages();

  const auto found = TeamsUI::micButton(context, *TeamsUI::findTeams(context));

  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(ax.idOf(found->element), button);
  EXPECT_THAT(ax.roleSearchRoots, ElementsAre(chat, meeting));
}

}  // namespace
}  // namespace hushwick
