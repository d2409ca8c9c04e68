// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "teams_fixture.h"

namespace hushwick {
namespace {

using ::testing::ElementsAre;

using Attribute = fakes::FakeAccessibility::Attribute;

Attribute text(std::string value) { return {kAXErrorSuccess, std::move(value)}; }
Attribute number() { return {kAXErrorSuccess, OtherValue{}}; }
Attribute failing(std::string value) { return {kAXErrorCannotComplete, std::move(value)}; }
Attribute noValue() { return {kAXErrorSuccess, std::monostate{}}; }

class LabelsTest : public TeamsFixture {};

TEST_F(LabelsTest, KeepsNonEmptyTextsInAttributeOrderAsRead) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Attribute>> attributes;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty title and numeric help drop out",
       {{"AXDescription", text("Mute")}, {"AXTitle", text("")}, {"AXHelp", number()}},
       {"Mute"}},
      {"four equal texts are four labels",
       {{"AXDescription", text("Mute")},
        {"AXTitle", text("Mute")},
        {"AXHelp", text("Mute")},
        {"AXDOMIdentifier", text("Mute")}},
       {"Mute", "Mute", "Mute", "Mute"}},
      {"attribute order, not insertion order",
       {{"AXDOMIdentifier", text("d")},
        {"AXHelp", text("c")},
        {"AXTitle", text("b")},
        {"AXDescription", text("a")}},
       {"a", "b", "c", "d"}},
      {"texts are not trimmed or changed",
       {{"AXTitle", text("  UNMUTE (⌘+Shift+M) ")}},
       {"  UNMUTE (⌘+Shift+M) "}},
      {"failing reads, absent values and lists give nothing",
       {{"AXDescription", failing("Mute")},
        {"AXTitle", noValue()},
        {"AXHelp", {kAXErrorSuccess, std::vector<NodeId>{}}},
        {"AXDOMIdentifier", text("microphone-button")}},
       {"microphone-button"}},
      {"other attributes are no labels",
       {{"AXValue", text("Mute")}, {"AXRole", text("AXButton")}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId node = ax.addElement();
    for (const auto& [name, attribute] : c.attributes) ax.setAttribute(node, name, attribute);

    EXPECT_EQ(TeamsUI::labels(context, ax.element(node)), c.expected);
  }
}

TEST_F(LabelsTest, StringIsTheTextOfASuccessfulReadOnly) {
  const NodeId node = ax.addElement();
  ax.setAttribute(node, "AXTitle", text("Mute"));
  ax.setAttribute(node, "AXHelp", failing("Mute"));
  ax.setAttribute(node, "AXValue", number());
  ax.setAttribute(node, "AXDescription", noValue());
  const auto element = ax.element(node);

  EXPECT_EQ(TeamsUI::string(context, element, "AXTitle"), "Mute");
  EXPECT_EQ(TeamsUI::string(context, element, "AXHelp"), std::nullopt);
  EXPECT_EQ(TeamsUI::string(context, element, "AXValue"), std::nullopt);
  EXPECT_EQ(TeamsUI::string(context, element, "AXDescription"), std::nullopt);
  EXPECT_EQ(TeamsUI::string(context, element, "AXIdentifier"), std::nullopt);
  ax.invalidate(node);
  EXPECT_EQ(TeamsUI::string(context, element, "AXTitle"), std::nullopt);
}

class WalkTest : public TeamsFixture {
 protected:
  struct Visit {
    NodeId node;
    std::int64_t depth;
    friend bool operator==(const Visit&, const Visit&) = default;
  };

  // Walks from `root` and records every visit; stops at `stopAt` when given.
  std::vector<Visit> walkFrom(NodeId root, std::optional<NodeId> stopAt = std::nullopt) {
    std::vector<Visit> visits;
    TeamsUI::walk(context, ax.element(root),
                  [&](const AccessibilityElement& element, std::int64_t depth) {
                    const auto node = ax.idOf(element);
                    EXPECT_TRUE(node.has_value());
                    visits.push_back({node.value_or(0), depth});
                    return node == stopAt;
                  });
    return visits;
  }

  [[nodiscard]] std::size_t childrenReads() const {
    return ax.count(Op::copyAttributeValue, "AXChildren");
  }
};

TEST_F(WalkTest, VisitsBreadthFirstRootFirstInListOrder) {
  // r has the children a, b; a has c; c has f; b has d, e.
  const NodeId r = ax.addElement();
  const NodeId a = ax.addElement();
  const NodeId b = ax.addElement();
  const NodeId c = ax.addElement();
  const NodeId d = ax.addElement();
  const NodeId e = ax.addElement();
  const NodeId f = ax.addElement();
  ax.addChild(r, a);
  ax.addChild(r, b);
  ax.addChild(a, c);
  ax.addChild(c, f);
  ax.addChild(b, d);
  ax.addChild(b, e);

  EXPECT_THAT(walkFrom(r), ElementsAre(Visit{r, 0}, Visit{a, 1}, Visit{b, 1}, Visit{c, 2},
                                       Visit{d, 2}, Visit{e, 2}, Visit{f, 3}));
  EXPECT_EQ(childrenReads(), 7U);
}

TEST_F(WalkTest, AnElementUnderTwoParentsIsVisitedTwice) {
  const NodeId r = ax.addElement();
  const NodeId a = ax.addElement();
  const NodeId b = ax.addElement();
  const NodeId shared = ax.addElement();
  const NodeId leaf = ax.addElement();
  ax.addChild(r, a);
  ax.addChild(r, b);
  ax.addChild(a, shared);
  ax.addChild(b, shared);
  ax.addChild(shared, leaf);

  EXPECT_THAT(walkFrom(r), ElementsAre(Visit{r, 0}, Visit{a, 1}, Visit{b, 1}, Visit{shared, 2},
                                       Visit{shared, 2}, Visit{leaf, 3}, Visit{leaf, 3}));
}

TEST_F(WalkTest, AnElementWithoutReadableChildrenIsALeaf) {
  struct Case {
    const char* name;
    Attribute children;
  } cases[] = {
      {"failing read", {kAXErrorCannotComplete, std::vector<NodeId>{}}},
      {"no value", noValue()},
      {"a text", text("child")},
      {"another kind", number()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId root = ax.addElement();
    const NodeId child = ax.addElement();
    Attribute children = c.children;
    // The failing read still carries a list, which must not be followed.
    if (children.code != kAXErrorSuccess) children.value = std::vector<NodeId>{child};
    ax.setAttribute(root, "AXChildren", children);

    EXPECT_THAT(walkFrom(root), ElementsAre(Visit{root, 0}));
  }
}

TEST_F(WalkTest, AVisitorThatStopsAtTheRootCostsNoChildrenRead) {
  const NodeId root = ax.addElement();
  ax.addChild(root, ax.addElement());

  EXPECT_THAT(walkFrom(root, root), ElementsAre(Visit{root, 0}));
  EXPECT_EQ(childrenReads(), 0U);
  EXPECT_EQ(ax.messageCount(), 0U);
}

TEST_F(WalkTest, StopsAtTheVisitorsFirstStopWithoutReadingItsChildren) {
  const NodeId root = ax.addElement();
  const NodeId a = ax.addElement();
  const NodeId b = ax.addElement();
  ax.addChild(root, a);
  ax.addChild(root, b);
  ax.addChild(a, ax.addElement());

  EXPECT_THAT(walkFrom(root, a), ElementsAre(Visit{root, 0}, Visit{a, 1}));
  EXPECT_EQ(childrenReads(), 1U);
}

TEST_F(WalkTest, NeverVisitsPastTheNodeBudget) {
  // A ternary tree numbered level by level, so breadth-first order is the order of creation.
  constexpr std::size_t kElements = 50000;
  std::vector<std::int64_t> depthOf(kElements, 0);
  std::vector<NodeId> ids;
  for (std::size_t i = 0; i < kElements; ++i) ids.push_back(ax.addElement());
  for (std::size_t i = 1; i < kElements; ++i) {
    const std::size_t parent = (i - 1) / 3;
    ax.addChild(ids[parent], ids[i]);
    depthOf[i] = depthOf[parent] + 1;
  }

  const auto visits = walkFrom(ids[0]);

  ASSERT_EQ(visits.size(), TeamsUI::kNodeBudget);
  for (std::size_t i = 0; i < visits.size(); ++i) {
    ASSERT_EQ(visits[i], (Visit{ids[i], depthOf[i]})) << "at position " << i;
  }
  // Each visited element's children are read, and no more.
  EXPECT_EQ(childrenReads(), TeamsUI::kNodeBudget);
}

TEST_F(WalkTest, ASelfListingTreeEndsAtTheBudgetWithoutPilingUpHandles) {
  // An element that lists itself three times: without a record of visited elements only the
  // budget ends the walk, and the entries it could never reach must not be kept.
  const NodeId root = ax.addElement();
  ax.setElements(root, "AXChildren", {root, root, root});

  const auto visits = walkFrom(root);

  EXPECT_EQ(visits.size(), TeamsUI::kNodeBudget);
  // 3^0 + ... + 3^9 = 29524 elements fill depths 0 to 9; the budget ends within depth 10.
  EXPECT_EQ(visits.back().depth, 10);
  EXPECT_LE(ax.peakLiveHandles(), TeamsUI::kNodeBudget + 4);
  EXPECT_EQ(ax.liveHandles(), 0U) << "every handle is released after the walk";
}

}  // namespace
}  // namespace hushwick
