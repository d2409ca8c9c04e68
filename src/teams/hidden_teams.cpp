#include "teams/hidden_teams.h"

#include <algorithm>
#include <array>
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
};

constexpr std::array<KnownProgram, 5> kKnownPrograms = {{
    {"Chromium", "Chromium", "chromium", true},
    {"Google-chrome", "Google Chrome", "google-chrome", true},
    {"Microsoft-edge", "Microsoft Edge", "microsoft-edge", true},
    {"teams-for-linux", "teams-for-linux", "teams-for-linux", false},
    {"Microsoft Teams - Preview", "Microsoft Teams", "teams", false},
}};

const KnownProgram* knownByName(std::string_view name) {
  const auto* found = std::find_if(kKnownPrograms.begin(), kKnownPrograms.end(),
                                   [&](const KnownProgram& p) { return p.name == name; });
  return found != kKnownPrograms.end() ? found : nullptr;
}

const KnownProgram* knownByClass(std::string_view windowClass) {
  const auto* found =
      std::find_if(kKnownPrograms.begin(), kKnownPrograms.end(), [&](const KnownProgram& p) {
        // Chromium names its class "Chromium" or, from some builds and wrappers, "chromium".
        return p.windowClass == windowClass ||
               (p.windowClass == "Chromium" && windowClass == "chromium");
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

HiddenTeams hiddenTeams(const RunningApplication& application, TeamsClient client) {
  HiddenTeams hidden;
  hidden.processIdentifier = application.processIdentifier;
  hidden.program = application.name.value_or("Teams");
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
    std::string program = programOfWindow(window);
    if (teams && teams->processIdentifier == window.processIdentifier) program += " (Teams)";
    if (std::find(programs.begin(), programs.end(), program) == programs.end()) {
      programs.push_back(std::move(program));
    }
  }
  return programs;
}

std::string hiddenRow(const HiddenTeams& hidden) {
  return "Teams hides its controls — restart " + hidden.program + " with " +
         std::string(kRendererAccessibilityFlag);
}

std::string hiddenNotificationTitle() { return "Teams hides its controls from Hushwick"; }

std::string hiddenNotificationBody(const HiddenTeams& hidden) {
  const std::string flag(kRendererAccessibilityFlag);
  const std::string command = commandOf(hidden.program);
  std::string body;
  if (hidden.form == TeamsForm::webApp) {
    body = "Teams runs as a web app of " + hidden.program + ", which takes the browser's flag. ";
  }
  body += "Quit " + hidden.program + " completely";
  if (hidden.form != TeamsForm::application) body += " (every window)";
  body += " and start it again with " + flag + ": add the flag to the Exec= line of its desktop " +
          "entry, or start it from a terminal";
  if (!command.empty()) body += " as \"" + command + " " + flag + "\"";
  body += ".";
  return body;
}

}  // namespace hushwick::TeamsUI
