// SPDX-License-Identifier: MIT
#include "app/hushwick_app.h"

#include "notify/notifier.h"
#include "platform/login_item.h"
#include "platform/main_queue.h"
#include "platform/session_marks.h"

namespace hushwick {

HushwickApp::HushwickApp(const Services& services, TeamsControl& teams)
    : services_(services), teams_(&teams) {}

HushwickApp::~HushwickApp() = default;

MuteCoordinator& HushwickApp::coordinator() {
  if (!coordinator_) coordinator_ = std::make_unique<MuteCoordinator>(services_, *teams_);
  return *coordinator_;
}

HushwickApp::MenuBarExtra HushwickApp::body() {
  auto& c = coordinator();
  if (!menu_) {
    menu_ = std::make_unique<MenuContent>(c, services_, services_.loginItem->isEnabled());
  }
  const LuchadorArt::IconKey key = c.menuBarIconKey();
  return {LuchadorArt::menuBarImage(key), key, *menu_, c.menuBarIconDescription()};
}

void HushwickApp::observe(std::function<void()> rebuild) {
  rebuild_ = std::move(rebuild);
  observation_ =
      coordinator().objectWillChange().sink(weakly(this, lifetime_, [](HushwickApp* self) {
        if (self->rebuildPending_) return;
        self->rebuildPending_ = true;
        self->services_.mainQueue->async(weakly(self, self->lifetime_, [](HushwickApp* app) {
          app->rebuildPending_ = false;
          if (app->rebuild_) app->rebuild_();
        }));
      }));
}

void HushwickApp::anotherCopyStarted() {
  const MonotonicTime now = services_.clock->monotonicNow();
  if (secondsBetween(alreadyRunningShown_, now) < kAlreadyRunningQuietSeconds) return;
  alreadyRunningShown_ = now;
  Notifier::post(services_, kAlreadyRunning, "");
}

void HushwickApp::menuBarExtraNotShown() {
  if (toldNoTray_) return;
  toldNoTray_ = true;
  // A session without marks tells at every start rather than never.
  if (services_.sessionMarks != nullptr && !services_.sessionMarks->setOnce("told-no-tray")) {
    return;
  }
  Notifier::post(services_, kNoTrayTitle, kNoTrayBody);
}

}  // namespace hushwick
