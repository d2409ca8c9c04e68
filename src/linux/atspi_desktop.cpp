#include "linux/atspi_desktop.h"

#include <atspi/atspi.h>

#include <array>
#include <string_view>
#include <utility>

#include "linux/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

using namespace atspi_wire;

constexpr std::array<std::string_view, 2> kTeamsApplicationNames = {"teams-for-linux",
                                                                    "Microsoft Teams"};
constexpr std::string_view kTeamsFrameText = "Microsoft Teams";

bool contains(const auto& names, std::string_view name) {
  for (const auto candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace

std::vector<AtspiDesktop::Application> AtspiDesktop::applications() {
  std::vector<Application> out;
  DBusMessagePtr reply =
      connections_
          .send(methodCall(kRegistryBusName, kRootPath, kAccessibleInterface, "GetChildren"))
          .wait();
  const auto references = referencesReply(reply.get());
  if (!references) return out;
  for (const auto& reference : *references) {
    const auto pid = connections_.processIdentifier(reference.busName);
    if (!pid) continue;
    out.push_back({reference.busName, reference.path, *pid});
  }
  return out;
}

std::vector<bool> AtspiDesktop::showTeams(const std::vector<Application>& applications) {
  struct Candidate {
    AtspiPendingCall state;
    AtspiPendingCall name;
    AtspiPendingCall windows;
    std::vector<std::pair<AtspiPendingCall, AtspiPendingCall>> frames;  // role, name
  };
  std::vector<Candidate> candidates(applications.size());
  for (std::size_t index = 0; index < applications.size(); ++index) {
    const auto& application = applications[index];
    auto& candidate = candidates[index];
    // The registry may still list a Teams that died; it must answer before it is reported.
    candidate.state = connections_.send(
        methodCall(application.busName, application.path, kAccessibleInterface, "GetState"));
    candidate.name = connections_.send(
        propertyGet(application.busName, application.path, kAccessibleInterface, "Name"));
    // Teams in a browser, or installed from one as a web app: the browser's window shows it.
    candidate.windows = connections_.send(
        methodCall(application.busName, application.path, kAccessibleInterface, "GetChildren"));
  }
  std::vector<bool> named(applications.size(), false);
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    auto& candidate = candidates[index];
    const DBusMessagePtr name = candidate.name.wait();
    const auto text = stringPropertyReply(name.get());
    named[index] = text && contains(kTeamsApplicationNames, *text);
    if (named[index]) continue;
    const DBusMessagePtr reply = candidate.windows.wait();
    const auto windows = referencesReply(reply.get());
    if (!windows) continue;
    for (const auto& window : *windows) {
      candidate.frames.emplace_back(connections_.send(methodCall(window.busName, window.path,
                                                                 kAccessibleInterface, "GetRole")),
                                    connections_.send(propertyGet(window.busName, window.path,
                                                                  kAccessibleInterface, "Name")));
    }
  }
  std::vector<bool> out(applications.size(), false);
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    auto& candidate = candidates[index];
    bool shows = named[index];
    for (auto& [roleCall, nameCall] : candidate.frames) {
      const DBusMessagePtr role = roleCall.wait();
      const DBusMessagePtr title = nameCall.wait();
      if (shows) continue;
      const auto titleText = stringPropertyReply(title.get());
      shows = uint32Reply(role.get()) == static_cast<std::uint32_t>(ATSPI_ROLE_FRAME) &&
              titleText && titleText->find(kTeamsFrameText) != std::string::npos;
    }
    // Only a Teams candidate waits for its state: another application that hangs costs nothing.
    if (!shows) continue;
    const DBusMessagePtr state = candidate.state.wait();
    if (!state ||
        connections_.replyError(applications[index].busName, state.get()) != kAXErrorSuccess) {
      continue;
    }
    out[index] = defunctReply(state.get()) == false;
  }
  return out;
}

}  // namespace hushwick::linux_platform
