// SPDX-License-Identifier: MIT
// One element of a fake accessibility tree through TeamsUI::asMicButton, with fuzzed role, labels
// and DOM identifier. The input holds the element's attributes "AXRole", "AXDescription",
// "AXTitle", "AXHelp" and "AXDOMIdentifier" in that order, separated by NUL bytes. The first byte
// of each says how its read goes and the rest is the text:
//   't' the read succeeds with the text,
//   'f' the read fails (and the fake still hands out the text, to catch a caller that uses it),
//   'n' the read succeeds without a value,
//   'o' the value is of another kind,
//   'l' the value is a list of elements (the element itself),
//   anything else, or a missing attribute: never set, so reading it is unsupported.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_accessibility.h"
#include "fakes/fake_running_applications.h"
#include "fakes/recording_log_sink.h"
#include "platform/text.h"
#include "teams/teams_ui.h"

namespace {

using hushwick::fakes::FakeAccessibility;

constexpr std::array<std::string_view, 5> kAttributes = {"AXRole", "AXDescription", "AXTitle",
                                                         "AXHelp", "AXDOMIdentifier"};

void failUnless(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

bool beginsWithMuteOrUnmute(std::string_view text) {
  const std::string lower = hushwick::lowercased(text);
  return lower.starts_with("mute") || lower.starts_with("unmute");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  while (fields.size() < kAttributes.size() && !input.empty()) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    fields.push_back(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }

  FakeAccessibility ax;
  const FakeAccessibility::NodeId node = ax.addElement();
  // What a successful read of each attribute gives as text: the element as its reader sees it.
  std::array<std::optional<std::string>, kAttributes.size()> asRead;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    const std::string text(fields[i].substr(1));
    switch (fields[i][0]) {
      case 't':
        ax.setText(node, kAttributes[i], text);
        asRead[i] = text;
        break;
      case 'f':
        ax.setText(node, kAttributes[i], text);
        ax.setReadCode(node, kAttributes[i], hushwick::kAXErrorCannotComplete);
        break;
      case 'n':
        ax.setNoValue(node, kAttributes[i]);
        break;
      case 'o':
        ax.setOther(node, kAttributes[i]);
        break;
      case 'l':
        ax.setElements(node, kAttributes[i], {node});
        break;
      default:
        break;
    }
  }
  const std::optional<std::string>& role = asRead[0];
  const std::optional<std::string>& domIdentifier = asRead[4];
  // Every attribute after the role is a label; the DOM identifier is the last of them.
  std::vector<std::string> labels;
  for (std::size_t i = 1; i < kAttributes.size(); ++i) {
    if (asRead[i] && !asRead[i]->empty()) labels.push_back(*asRead[i]);
  }

  hushwick::fakes::FakeRunningApplications applications;
  hushwick::fakes::RecordingLogSink sink;
  hushwick::TeamsUI::Context context(ax, applications, sink);
  const auto button = hushwick::TeamsUI::asMicButton(context, ax.element(node));

  const bool isButtonRole = role && (*role == "AXButton" || *role == "AXCheckBox");
  if (button) {
    failUnless(ax.idOf(button->element) == node, "the button is the element tested");
    failUnless(isButtonRole, "a microphone button has a button role as read");
    failUnless(std::find(labels.begin(), labels.end(), button->label) != labels.end(),
               "the label is one of the element's labels as read");
    failUnless(beginsWithMuteOrUnmute(button->label),
               "the label lower-cased begins with \"mute\" or \"unmute\"");
  }
  if (!role) {
    failUnless(ax.messageCount() == 1, "without a role nothing but the role is read");
  }

  // Labels that qualify whatever else they hold: the whole text "mute" or "unmute", or any label
  // beginning so on an element whose DOM identifier is "microphone-button".
  const bool microphoneIdentifier = domIdentifier == "microphone-button";
  const bool someLabelSurelyQualifies =
      std::any_of(labels.begin(), labels.end(), [&](const std::string& label) {
        const std::string lower = hushwick::lowercased(label);
        return lower == "mute" || lower == "unmute" ||
               (microphoneIdentifier && beginsWithMuteOrUnmute(label));
      });
  if (isButtonRole && someLabelSurelyQualifies) {
    failUnless(button.has_value(), "a button with a qualifying label is a microphone button");
  }
  return 0;
}
