// SPDX-License-Identifier: MIT
#include "linux/atspi/atspi_desktop.h"

#include <atspi/atspi.h>

#include <utility>

#include "linux/atspi/atspi_wire.h"

namespace hushwick::linux_platform {
namespace {

using namespace atspi_wire;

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

std::vector<std::optional<AtspiDesktop::Description>> AtspiDesktop::describe(
    const std::vector<Application>& applications) {
  struct Questions {
    AtspiPendingCall state;
    AtspiPendingCall name;
    AtspiPendingCall toolkit;
    AtspiPendingCall windows;
    std::vector<std::pair<AtspiPendingCall, AtspiPendingCall>> frames;  // role, name
  };
  // Two stages: the applications, then their windows. An application that hangs costs one
  // timeout, its questions all being under way at once.
  std::vector<Questions> questions(applications.size());
  for (std::size_t index = 0; index < applications.size(); ++index) {
    const auto& [busName, path, pid] = applications[index];
    auto& asked = questions[index];
    asked.state = connections_.send(methodCall(busName, path, kAccessibleInterface, "GetState"));
    asked.name = connections_.send(propertyGet(busName, path, kAccessibleInterface, "Name"));
    asked.toolkit =
        connections_.send(propertyGet(busName, path, kApplicationInterface, "ToolkitName"));
    asked.windows =
        connections_.send(methodCall(busName, path, kAccessibleInterface, "GetChildren"));
  }
  std::vector<std::optional<Description>> out(applications.size());
  for (std::size_t index = 0; index < questions.size(); ++index) {
    auto& asked = questions[index];
    const DBusMessagePtr state = asked.state.wait();
    if (!state ||
        connections_.replyError(applications[index].busName, state.get()) != kAXErrorSuccess ||
        defunctReply(state.get()) != false) {
      continue;
    }
    Description& description = out[index].emplace();
    description.name = stringPropertyReply(asked.name.wait().get());
    description.toolkit = stringPropertyReply(asked.toolkit.wait().get());
    const DBusMessagePtr reply = asked.windows.wait();
    const auto windows = referencesReply(reply.get());
    if (!windows) continue;
    for (const auto& window : *windows) {
      asked.frames.emplace_back(connections_.send(methodCall(window.busName, window.path,
                                                             kAccessibleInterface, "GetRole")),
                                connections_.send(propertyGet(window.busName, window.path,
                                                              kAccessibleInterface, "Name")));
    }
  }
  for (std::size_t index = 0; index < questions.size(); ++index) {
    for (auto& [roleCall, nameCall] : questions[index].frames) {
      const DBusMessagePtr role = roleCall.wait();
      const DBusMessagePtr title = nameCall.wait();
      if (uint32Reply(role.get()) != static_cast<std::uint32_t>(ATSPI_ROLE_FRAME)) continue;
      if (auto text = stringPropertyReply(title.get())) {
        out[index]->windowTitles.push_back(std::move(*text));
      }
    }
  }
  return out;
}

}  // namespace hushwick::linux_platform
