// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>

#include "app/menu_content.h"
#include "app/mute_coordinator.h"
#include "platform/clock.h"
#include "platform/drawing.h"
#include "platform/observable.h"
#include "platform/services.h"
#include "teams/teams_control.h"

namespace hushwick {

// The application: one menu-bar extra whose label is the coordinator's icon and whose content
// is the menu. The coordinator and the menu are made the first time the scene is built and kept
// for the life of the process.
class HushwickApp {
 public:
  HushwickApp(const Services& services, TeamsControl& teams);
  HushwickApp(const HushwickApp&) = delete;
  HushwickApp& operator=(const HushwickApp&) = delete;
  ~HushwickApp();

  struct MenuBarExtra {
    Image label;
    // What the label is drawn from, for a shell that tells pictures apart without drawing them.
    LuchadorArt::IconKey labelKey;
    MenuContent& content;
    // What the label shows, in words (its accessibility label).
    std::string labelDescription;
  };

  // Builds the scene: the label drawn afresh, the same menu every time.
  MenuBarExtra body();

  MuteCoordinator& coordinator();

  // Calls `rebuild` on the main queue after the coordinator announced a change, once per burst
  // of announcements: an announcement comes before the change, so the rebuild must come later
  // to read the new values.
  void observe(std::function<void()> rebuild);

  // A second copy was started (from the applications menu, say) and asked this one to show
  // itself: the user is told where the running one is. Any session client can ask, so a burst
  // of asks shows one notification.
  void anotherCopyStarted();
  static constexpr const char* kAlreadyRunning =
      "Hushwick is already running — its icon is in the tray";
  static constexpr double kAlreadyRunningQuietSeconds = 5.0;

  // The platform has found nowhere to show the menu-bar extra (no tray on the desktop a few
  // seconds after start-up). The user is told how to get the icon, and that the headset keeps
  // Teams in step meanwhile: once per login, since every start in that session finds the same.
  void menuBarExtraNotShown();

  static constexpr const char* kNoTrayTitle = "Hushwick is running without its icon";
  static constexpr const char* kNoTrayBody =
      "No tray on this desktop shows Hushwick's icon. On GNOME, install the AppIndicator and "
      "KStatusNotifierItem Support extension (Debian package gnome-shell-extension-appindicator), "
      "then log out and back in; on other desktops, add a system tray to the panel. Meanwhile the "
      "Jabra's mute button keeps Teams in step.";

 private:
  Services services_;
  TeamsControl* teams_;
  std::unique_ptr<MuteCoordinator> coordinator_;
  std::unique_ptr<MenuContent> menu_;
  std::function<void()> rebuild_;
  bool rebuildPending_ = false;
  MonotonicTime alreadyRunningShown_ = kMonotonicDistantPast;
  bool toldNoTray_ = false;
  Cancellable observation_;
  LifetimeToken lifetime_;
};

}  // namespace hushwick
