// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "teams_fixture.h"

namespace hushwick {
namespace {

using Attribute = fakes::FakeAccessibility::Attribute;

Attribute text(std::string value) { return {kAXErrorSuccess, std::move(value)}; }
Attribute number() { return {kAXErrorSuccess, OtherValue{}}; }
// A failing read that still carries a text, which must not be used.
Attribute failing(std::string value) { return {kAXErrorCannotComplete, std::move(value)}; }

class AsMicButtonTest : public TeamsFixture {
 protected:
  struct Attributes {
    std::optional<Attribute> role = std::nullopt;
    std::optional<Attribute> description = std::nullopt;
    std::optional<Attribute> title = std::nullopt;
    std::optional<Attribute> help = std::nullopt;
    std::optional<Attribute> dom = std::nullopt;
  };

  NodeId make(const Attributes& a) {
    const NodeId node = ax.addElement();
    const std::pair<const char*, const std::optional<Attribute>*> all[] = {
        {"AXRole", &a.role}, {"AXDescription", &a.description}, {"AXTitle", &a.title},
        {"AXHelp", &a.help}, {"AXDOMIdentifier", &a.dom},
    };
    for (const auto& [name, attribute] : all) {
      if (*attribute) ax.setAttribute(node, name, **attribute);
    }
    return node;
  }
};

TEST_F(AsMicButtonTest, RecognisesTheButtonByRoleAndLabel) {
  const auto button = text("AXButton");
  struct Case {
    const char* name;
    Attributes attributes;
    std::optional<std::string> label;  // nullopt: not a microphone button
  } cases[] = {
      // Roles, compared as read.
      {"check box role", {text("AXCheckBox"), text("Mute (⌘+Shift+M)")}, "Mute (⌘+Shift+M)"},
      {"static text role", {text("AXStaticText"), text("Mute (⌘+Shift+M)")}, {}},
      {"role in other case", {text("axbutton"), text("Mute (⌘+Shift+M)")}, {}},
      {"no role", {std::nullopt, text("Mute (⌘+Shift+M)")}, {}},
      {"role of another kind", {number(), text("Mute (⌘+Shift+M)")}, {}},
      {"failing role read", {failing("AXButton"), text("Mute (⌘+Shift+M)")}, {}},
      // The prefixes, in any letter case; the label comes back with its capitals.
      {"Mute whole word", {button, text("Mute")}, "Mute"},
      {"MUTE whole word", {button, text("MUTE")}, "MUTE"},
      {"uNMUTE whole word", {button, text("uNMUTE")}, "uNMUTE"},
      {"prefix not at the start", {button, text("Press to mute (⌘+Shift+M)")}, {}},
      {"leading space is kept", {button, text(" Mute")}, {}},
      {"trailing space is kept", {button, text("Mute ")}, {}},
      {"muted is a prefix of mute", {button, text("Muted mic")}, "Muted mic"},
      // The five rules, in the order they are tried.
      {"rule 1: contains mic", {button, text("Mute Microphone")}, "Mute Microphone"},
      {"rule 2: contains the command sign", {button, text("Unmute (⌘ M)")}, "Unmute (⌘ M)"},
      {"rule 3: contains shift", {button, text("Unmute (Ctrl+SHIFT+M)")}, "Unmute (Ctrl+SHIFT+M)"},
      {"rule 4: exactly unmute", {button, text("Unmute")}, "Unmute"},
      {"rule 5: DOM identifier",
       {button, text("Mute everyone"), {}, {}, text("microphone-button")},
       "Mute everyone"},
      {"no rule holds", {button, text("Mute everyone")}, {}},
      {"DOM identifier in other case",
       {button, text("Mute everyone"), {}, {}, text("Microphone-Button")},
       {}},
      {"DOM identifier alone",
       {button, text("Microphone"), text("Camera"), {}, text("microphone-button")},
       {}},
      {"DOM identifier with no other label", {button, {}, {}, {}, text("microphone-button")}, {}},
      {"failing DOM identifier read",
       {button, text("Mute everyone"), {}, {}, failing("microphone-button")},
       {}},
      // Which label decides.
      {"a later label wins",
       {button, text("Microphone settings"), text("Unmute (⌘+Shift+M)")},
       "Unmute (⌘+Shift+M)"},
      {"prefix without rule, then a qualifying title",
       {button, text("Mute everyone"), text("Mute mic")},
       "Mute mic"},
      {"the first qualifying label wins",
       {button, text("Mute mic"), text("Unmute mic")},
       "Mute mic"},
      {"help alone", {button, {}, {}, text("Unmute (⌘M)")}, "Unmute (⌘M)"},
      {"empty description", {button, text(""), text("Mute")}, "Mute"},
      {"numeric description", {button, number(), text("Mute")}, "Mute"},
      {"failing description read", {button, failing("Mute mic"), text("Unmute")}, "Unmute"},
      {"every read of a label fails",
       {button, failing("Mute"), failing("Mute"), failing("Mute")},
       {}},
      {"no labels", {button}, {}},
      // Lower-casing is Unicode's, so non-ASCII capitals do not hide a pattern.
      {"non-ASCII capitals kept", {button, text("UNMUTE MİKROFON ⌘")}, "UNMUTE MİKROFON ⌘"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId node = make(c.attributes);

    const auto found = TeamsUI::asMicButton(context, ax.element(node));

    ASSERT_EQ(found.has_value(), c.label.has_value());
    if (found) {
      EXPECT_EQ(found->label, *c.label);
      EXPECT_EQ(ax.idOf(found->element), node);
    }
  }
}

TEST_F(AsMicButtonTest, AnElementOfAnotherRoleCostsOneRead) {
  const NodeId node = make({text("AXGroup"), text("Mute (⌘+Shift+M)")});

  EXPECT_FALSE(TeamsUI::asMicButton(context, ax.element(node)));
  EXPECT_EQ(ax.messageCount(), 1U);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXRole"), 1U);
}

TEST_F(AsMicButtonTest, AButtonCostsSixReadsAtMost) {
  const NodeId node = make({text("AXButton"), text("Microphone"), text("Camera"), text("Help"),
                            text("microphone-button")});

  EXPECT_FALSE(TeamsUI::asMicButton(context, ax.element(node)));
  EXPECT_EQ(ax.messageCount(), 6U);
  EXPECT_EQ(ax.count(Op::copyAttributeValue, "AXDOMIdentifier"), 2U);
}

}  // namespace
}  // namespace hushwick
