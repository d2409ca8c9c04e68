// SPDX-License-Identifier: MIT
#include "teams/teams_recognition.h"

#include <algorithm>

namespace hushwick::TeamsUI {
namespace {

bool isOneOf(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<TeamsClient> recognise(const RunningApplication& application) {
  // An application without a bundle identifier matches none, nor does one without a name.
  if (application.bundleIdentifier && isOneOf(bundleIDs, *application.bundleIdentifier)) {
    return TeamsClient::application;
  }
  if (application.name && isOneOf(kTeamsApplicationNames, *application.name)) {
    return TeamsClient::application;
  }
  const auto& titles = application.windowTitles;
  if (std::any_of(titles.begin(), titles.end(), [](const std::string& title) {
        return title.find(kTeamsWindowText) != std::string::npos;
      })) {
    return TeamsClient::browser;
  }
  return std::nullopt;
}

bool mayHoldTeamsTab(const RunningApplication& application) {
  if (recognise(application) == TeamsClient::application) return false;
  return application.toolkit == kChromiumToolkit || application.toolkit == kGeckoToolkit;
}

bool keepsBackgroundDocuments(const RunningApplication& application) {
  return application.toolkit == kGeckoToolkit;
}

}  // namespace hushwick::TeamsUI
