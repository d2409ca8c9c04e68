// SPDX-License-Identifier: MIT
#include "teams/hidden_teams.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

namespace hushwick::TeamsUI {
namespace {

struct KnownProgram {
  // The application class of its windows, and its name on the accessibility bus.
  std::string_view windowClass;
  std::string_view name;
  // How it is started from a terminal.
  std::string_view command;
  bool browser;
  ProgramFamily family = ProgramFamily::chromium;
};

constexpr std::array<KnownProgram, 7> kKnownPrograms = {{
    {"Chromium", "Chromium", "chromium", true},
    {"Google-chrome", "Google Chrome", "google-chrome", true},
    {"Microsoft-edge", "Microsoft Edge", "microsoft-edge", true},
    {"teams-for-linux", "teams-for-linux", "teams-for-linux", false},
    {"Microsoft Teams - Preview", "Microsoft Teams", "teams", false},
    // Debian's ESR names its windows' class "firefox-esr", Mozilla's builds "firefox"; both
    // call themselves "Firefox" on the accessibility bus.
    {"firefox-esr", "Firefox", "firefox-esr", true, ProgramFamily::gecko},
    {"firefox", "Firefox", "firefox", true, ProgramFamily::gecko},
}};

constexpr std::string_view kFirefoxPreference = "accessibility.force_disabled";
// The row about:support shows the preference under.
constexpr std::string_view kFirefoxPreferenceRow = "Prevent Accessibility";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const KnownProgram* knownByName(std::string_view name) {
  const auto* found = std::find_if(kKnownPrograms.begin(), kKnownPrograms.end(),
                                   [&](const KnownProgram& p) { return p.name == name; });
  return found != kKnownPrograms.end() ? found : nullptr;
}

const KnownProgram* knownByClass(std::string_view windowClass) {
  const auto* found =
      std::find_if(kKnownPrograms.begin(), kKnownPrograms.end(), [&](const KnownProgram& p) {
        // Chromium names its class "Chromium" or, from some builds and wrappers, "chromium";
        // Firefox "Firefox-esr" in older releases.
        return equalsIgnoringCase(p.windowClass, windowClass);
      });
  return found != kKnownPrograms.end() ? found : nullptr;
}

bool showsTeams(std::string_view title) {
  return title.find(kTeamsWindowText) != std::string::npos;
}

// A browser's own windows are titled "<page> - <browser>" (with the profile in between, for
// Edge); an installed web app's window carries the page title alone.
bool titledLikeWebApp(std::string_view title) {
  return title.ends_with(kTeamsWindowText) && title.find(" - ") == std::string_view::npos;
}

std::string programOfWindow(const DesktopWindow& window) {
  if (const auto* known = knownByClass(window.applicationClass)) return std::string(known->name);
  if (!window.applicationClass.empty()) return window.applicationClass;
  return "the program of window \"" + window.title + "\"";
}

std::string commandOf(std::string_view program) {
  if (const auto* known = knownByName(program)) return std::string(known->command);
  return {};
}

bool isOnBus(std::int32_t processIdentifier, const std::vector<RunningApplication>& applications) {
  return std::any_of(applications.begin(), applications.end(), [&](const RunningApplication& a) {
    return a.processIdentifier == processIdentifier;
  });
}

}  // namespace

ProgramFamily familyOf(const RunningApplication& application) {
  if (application.name) {
    if (const auto* known = knownByName(*application.name)) return known->family;
  }
  if (application.toolkit == kGeckoToolkit) return ProgramFamily::gecko;
  return ProgramFamily::chromium;
}

ProgramFamily familyOfWindowClass(std::string_view windowClass) {
  if (const auto* known = knownByClass(windowClass)) return known->family;
  return ProgramFamily::chromium;
}

HiddenCause causeOf(const HiddenTeams& hidden) {
  if (hidden.family == ProgramFamily::gecko) return HiddenCause::firefoxPreventsAccessibility;
  return hidden.onAccessibilityBus ? HiddenCause::pagesNeedTheFlag
                                   : HiddenCause::startedWithoutAccessibility;
}

HiddenTeams hiddenTeams(const RunningApplication& application, TeamsClient client) {
  HiddenTeams hidden;
  hidden.processIdentifier = application.processIdentifier;
  hidden.program = application.name.value_or("Teams");
  hidden.family = familyOf(application);
  if (client == TeamsClient::application) {
    hidden.form = TeamsForm::application;
  } else {
    const auto& titles = application.windowTitles;
    const bool webApp = std::any_of(titles.begin(), titles.end(), [](const std::string& t) {
      return showsTeams(t) && titledLikeWebApp(t);
    });
    hidden.form = webApp ? TeamsForm::webApp : TeamsForm::browserTab;
  }
  return hidden;
}

std::optional<HiddenTeams> hiddenTeamsWindow(const std::vector<DesktopWindow>& windows,
                                             const std::vector<RunningApplication>& applications) {
  for (const auto& window : windows) {
    if (window.processIdentifier == 0 || isOnBus(window.processIdentifier, applications)) {
      continue;
    }
    const auto* known = knownByClass(window.applicationClass);
    const bool teamsProgram = known != nullptr && !known->browser;
    if (!teamsProgram && !showsTeams(window.title)) continue;
    HiddenTeams hidden;
    hidden.processIdentifier = window.processIdentifier;
    hidden.program = programOfWindow(window);
    hidden.onAccessibilityBus = false;
    hidden.family = familyOfWindowClass(window.applicationClass);
    if (teamsProgram) {
      hidden.form = TeamsForm::application;
    } else {
      hidden.form = titledLikeWebApp(window.title) ? TeamsForm::webApp : TeamsForm::browserTab;
    }
    return hidden;
  }
  return std::nullopt;
}

std::vector<std::string> programsToRestart(const std::vector<DesktopWindow>& windows,
                                           const std::vector<RunningApplication>& applications) {
  const auto teams = hiddenTeamsWindow(windows, applications);
  std::vector<std::int32_t> seen;
  std::vector<std::string> programs;
  for (const auto& window : windows) {
    // Windows without a process (tool windows, the root's helpers) and those of applications on
    // the bus need nothing.
    if (window.processIdentifier == 0 || isOnBus(window.processIdentifier, applications)) {
      continue;
    }
    if (std::find(seen.begin(), seen.end(), window.processIdentifier) != seen.end()) continue;
    seen.push_back(window.processIdentifier);
    if (familyOfWindowClass(window.applicationClass) == ProgramFamily::gecko) continue;
    std::string program = programOfWindow(window);
    if (teams && teams->processIdentifier == window.processIdentifier) program += " (Teams)";
    if (std::find(programs.begin(), programs.end(), program) == programs.end()) {
      programs.push_back(std::move(program));
    }
  }
  return programs;
}

std::string hiddenRow(const HiddenTeams& hidden) {
  const std::string what = "Teams hides its controls — ";
  switch (causeOf(hidden)) {
    case HiddenCause::startedWithoutAccessibility:
      return what + "quit " + hidden.program + " and start it again";
    case HiddenCause::pagesNeedTheFlag:
      return what + "restart " + hidden.program + " with " +
             std::string(kRendererAccessibilityFlag);
    case HiddenCause::firefoxPreventsAccessibility:
      return what + "set " + std::string(kFirefoxPreference) + " to 0 in " + hidden.program +
             "'s about:config";
  }
  return what + "restart " + hidden.program;
}

std::string hiddenNotificationTitle() { return "Teams hides its controls from Hushwick"; }

namespace {

// Where the flag goes, and the command that tries it once.
std::string flagPlaces(const HiddenTeams& hidden) {
  const std::string flag(kRendererAccessibilityFlag);
  const std::string command = commandOf(hidden.program);
  std::string text =
      "add the flag to the Exec= line of its desktop entry, or start it from a "
      "terminal";
  if (!command.empty()) text += " as \"" + command + " " + flag + "\"";
  return text;
}

std::string firefoxSetting(const HiddenTeams& hidden) {
  return "open about:config, set " + std::string(kFirefoxPreference) +
         " to 0 (about:support lists it as \"" + std::string(kFirefoxPreferenceRow) +
         "\") and restart " + hidden.program;
}

}  // namespace

std::string hiddenNotificationBody(const HiddenTeams& hidden) {
  const std::string flag(kRendererAccessibilityFlag);
  std::string body;
  if (hidden.form == TeamsForm::webApp) {
    body = "Teams runs as a web app of " + hidden.program + ", so the fix is the browser's. ";
  }
  const std::string quit = "Quit " + hidden.program + " completely" +
                           (hidden.form != TeamsForm::application ? " (every window)" : "");
  switch (causeOf(hidden)) {
    case HiddenCause::startedWithoutAccessibility:
      body += quit + " and start it again: started while accessibility is on, it shows its " +
              "controls. Should they stay hidden, start it with " + flag + ": " +
              flagPlaces(hidden) + ".";
      break;
    case HiddenCause::pagesNeedTheFlag:
      body += quit + " and start it again with " + flag + ": " + flagPlaces(hidden) + ".";
      break;
    case HiddenCause::firefoxPreventsAccessibility:
      body += hidden.program +
              " shows its controls by itself once accessibility is on, without a restart; as it "
              "still hides them, its own setting prevents it: " +
              firefoxSetting(hidden) + ".";
      break;
  }
  return body;
}

std::string hiddenFix(const HiddenTeams& hidden, bool accessibilityOn) {
  const std::string flag(kRendererAccessibilityFlag);
  const std::string& program = hidden.program;
  if (!accessibilityOn) {
    const std::string first =
        "Switch accessibility on first (\"Grant Accessibility…\" in Hushwick's menu)";
    if (hidden.family == ProgramFamily::gecko) {
      return first + ": " + program + " then shows its controls within seconds, without a " +
             "restart.";
    }
    return first + ", then quit " + program + " completely and start it again.";
  }
  switch (causeOf(hidden)) {
    case HiddenCause::startedWithoutAccessibility:
      return "Quit " + program + " completely and start it again (only if its pages then stay " +
             "hidden, add " + flag + " to its desktop entry's Exec= line).";
    case HiddenCause::pagesNeedTheFlag:
      return "Quit " + program + " completely and start it again with " + flag +
             " (in its desktop entry's Exec= line or on the command line).";
    case HiddenCause::firefoxPreventsAccessibility:
      return "In " + program + ", " + firefoxSetting(hidden) + ".";
  }
  return "Quit " + program + " completely and start it again.";
}

}  // namespace hushwick::TeamsUI
