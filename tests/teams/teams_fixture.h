// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fakes/fake_accessibility.h"
#include "fakes/fake_running_applications.h"
#include "fakes/recording_log_sink.h"
#include "teams/teams_ui.h"

namespace hushwick {

// A TeamsUI context around a fake accessibility tree, a fake workspace and a recording log.
class TeamsFixture : public ::testing::Test {
 protected:
  using NodeId = fakes::FakeAccessibility::NodeId;
  using Op = fakes::FakeAccessibility::Operation;

  static constexpr std::int32_t kTeamsPid = 4242;

  // An element with a role and, when given, a description.
  NodeId addElement(NodeId parent, const std::string& role, const std::string& description = {}) {
    const NodeId node = ax.addElement();
    ax.setText(node, "AXRole", role);
    if (!description.empty()) ax.setText(node, "AXDescription", description);
    ax.addChild(parent, node);
    return node;
  }

  // A pressable button under `parent`, named by its description.
  NodeId addButton(NodeId parent, const std::string& description) {
    const NodeId node = addElement(parent, "AXButton", description);
    ax.setActionResult(node, "AXPress", kAXErrorSuccess);
    return node;
  }

  // Teams running as the only application, with `root` as its application element.
  NodeId runTeams() {
    const NodeId root = ax.addElement();
    ax.setText(root, "AXRole", "AXApplication");
    ax.setApplication(kTeamsPid, root);
    apps.applications = {{"com.microsoft.teams2", kTeamsPid}};
    return root;
  }

  // Teams with a window holding a toolbar, and the microphone button in the toolbar.
  NodeId runTeamsWithButton(const std::string& label) {
    const NodeId window = addElement(runTeams(), "AXWindow", "Meeting");
    const NodeId toolbar = addElement(window, "AXGroup");
    addButton(toolbar, "Camera");
    return addButton(toolbar, label);
  }

  [[nodiscard]] std::optional<NodeId> cachedNode() const {
    return context.cached ? ax.idOf(*context.cached) : std::nullopt;
  }

  // Declared before the context, which holds handles into it.
  fakes::FakeAccessibility ax;
  fakes::FakeRunningApplications apps;
  fakes::RecordingLogSink sink;
  TeamsUI::Context context{ax, apps, sink};
};

}  // namespace hushwick
