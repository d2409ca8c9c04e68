// SPDX-License-Identifier: MIT
#include "app/check_report.h"

#include "platform/text.h"

namespace hushwick::CheckReport {
namespace {

constexpr const char* kTeamsLink = "Teams";
constexpr const char* kContentLink = "Teams web content";
constexpr const char* kButtonLink = "Microphone button";

std::string formOf(const TeamsUI::TeamsApplication& teams) {
  const auto hidden = TeamsUI::hiddenTeams(teams.application, teams.client);
  switch (hidden.form) {
    case TeamsUI::TeamsForm::application:
      return hidden.program;
    case TeamsUI::TeamsForm::browserTab:
      return "a tab of " + hidden.program;
    case TeamsUI::TeamsForm::webApp:
      return "a web app of " + hidden.program;
  }
  return hidden.program;
}

}  // namespace

std::string_view verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok:
      return "ok";
    case Verdict::missing:
      return "missing";
    case Verdict::problem:
      return "problem";
  }
  return "problem";
}

std::string format(const Line& line) {
  std::string text = line.link + ": " + std::string(verdictWord(line.verdict));
  if (!line.detail.empty()) text += " — " + line.detail;
  if (line.verdict != Verdict::ok && !line.fix.empty()) text += ". Fix: " + line.fix;
  return text;
}

int exitStatus(const std::vector<Line>& lines) {
  for (const auto& line : lines) {
    if (line.required && line.verdict != Verdict::ok) return 1;
  }
  return 0;
}

std::vector<Line> teamsLines(const TeamsUI::Inspection& inspection, bool accessibilityOn) {
  Line teams{kTeamsLink};
  Line content{kContentLink};
  Line button{kButtonLink};
  const auto& hidden = inspection.hidden;

  if (inspection.teams) {
    teams.detail = formOf(*inspection.teams) + ", process " +
                   std::to_string(inspection.teams->application.processIdentifier);
  } else if (hidden && !hidden->onAccessibilityBus) {
    teams.verdict = Verdict::problem;
    teams.detail = hidden->program + " (process " + std::to_string(hidden->processIdentifier) +
                   ") shows Teams but is not on the accessibility bus";
    teams.fix = TeamsUI::hiddenFix(*hidden, accessibilityOn);
  } else if (inspection.backgroundTab) {
    teams.verdict = Verdict::missing;
    teams.detail = std::string(TeamsUI::kBackgroundTabMessage);
    teams.fix =
        "Click Teams' tab, or drag it out into a window of its own: the browser shows only the "
        "tab in front of each window to accessibility.";
  } else {
    teams.verdict = Verdict::missing;
    teams.detail = "no running application shows Microsoft Teams";
    teams.fix =
        "Start Teams: teams-for-linux, or Teams in Firefox, Chromium, Google Chrome or "
        "Microsoft Edge.";
  }

  if (!accessibilityOn) {
    for (Line* unread : {&content, &button}) {
      unread->verdict = Verdict::missing;
      unread->detail = "not read while accessibility is off";
      unread->fix = "Switch accessibility on first.";
    }
    return {teams, content, button};
  }

  if (inspection.webElements > 0) {
    content.detail = std::to_string(inspection.webElements) + " elements";
  } else if (hidden) {
    content.verdict = Verdict::problem;
    content.detail = "Teams hides its controls from accessibility";
    content.fix = TeamsUI::hiddenFix(*hidden, accessibilityOn);
  } else {
    content.verdict = Verdict::missing;
    content.detail = inspection.teams ? "Teams' pages show no content" : "no Teams to read";
    content.fix = inspection.teams ? "Open Teams in its window or tab and try again." : teams.fix;
  }

  if (inspection.button && inspection.lagging) {
    button.verdict = Verdict::problem;
    button.detail = "\"" + inspection.button->label +
                    "\", which may be old: Teams' window is out of sight and " +
                    inspection.lagging->program + " does not update it there";
    button.fix = TeamsUI::laggingFix(*inspection.lagging);
  } else if (inspection.button) {
    const bool muted = lowercased(inspection.button->label).starts_with("unmute");
    button.detail =
        "\"" + inspection.button->label + "\" (Teams is " + (muted ? "muted" : "live") + ")";
  } else {
    button.verdict = Verdict::missing;
    button.detail = inspection.webElements > 0 ? "no meeting's microphone button in Teams' pages"
                                               : "nothing to search";
    button.fix = inspection.webElements > 0
                     ? "Join the meeting; the button is in the meeting's toolbar."
                     : content.fix;
  }
  return {teams, content, button};
}

}  // namespace hushwick::CheckReport
