// SPDX-License-Identifier: MIT
#include "app/menu_content.h"

#include "app/mute_coordinator.h"
#include "platform/accessibility.h"
#include "platform/application_control.h"
#include "platform/login_item.h"

namespace hushwick {

MenuContent::MenuContent(MuteCoordinator& coordinator, const Services& services, bool launchAtLogin)
    : coordinator_(&coordinator), services_(services), launchAtLogin_(launchAtLogin) {}

std::string MenuContent::statusText() const {
  const auto& jabra = coordinator_->jabra();
  if (!jabra.deviceName()) return "Jabra not connected";
  if (jabra.isInCall()) return coordinator_->isMuted() ? "On a call — muted" : "On a call — live";
  return "Not on a call";
}

std::optional<std::string> MenuContent::batteryText() const {
  const auto& battery = coordinator_->battery();
  if (!battery.level()) return std::nullopt;
  return "Battery: " + std::to_string(*battery.level()) + "%" +
         (battery.isCharging() ? " (charging)" : "");
}

namespace {

MenuRow textRow(std::string text, bool localizable) {
  MenuRow row;
  row.text = std::move(text);
  row.localizable = localizable;
  return row;
}

MenuRow divider() {
  MenuRow row;
  row.kind = MenuRow::Kind::divider;
  return row;
}

MenuRow commandRow(MenuRow::Kind kind, std::string text, MenuRow::Command command) {
  MenuRow row = textRow(std::move(text), true);
  row.kind = kind;
  row.command = command;
  return row;
}

}  // namespace

std::vector<MenuRow> MenuContent::rows() const {
  using Kind = MenuRow::Kind;
  using Command = MenuRow::Command;
  std::vector<MenuRow> rows;
  rows.push_back(textRow(statusText(), true));
  // What keeps Teams from being reached, right under the status it explains.
  if (const auto& hidden = coordinator_->teamsHidden()) {
    rows.push_back(textRow(TeamsUI::hiddenRow(*hidden), false));
  }
  if (const auto& lagging = coordinator_->teamsLagging()) {
    rows.push_back(textRow(TeamsUI::laggingRow(*lagging), false));
  }
  if (auto battery = batteryText()) rows.push_back(textRow(*battery, true));
  rows.push_back(textRow(coordinator_->lastEvent(), false));
  rows.push_back(divider());
  // The trust state as last heard: reading it sends nothing, and a change rebuilds the menu.
  if (!services_.accessibility->isProcessTrusted()) {
    rows.push_back(commandRow(Kind::button, "Grant Accessibility…", Command::grantAccessibility));
  }
  auto toggle = commandRow(Kind::toggle, "Launch at login", Command::launchAtLogin);
  toggle.toggleOn = launchAtLogin_;
  rows.push_back(toggle);
  rows.push_back(divider());
  auto quitRow = commandRow(Kind::button, "Quit Hushwick", Command::quit);
  quitRow.shortcut = KeyboardShortcut{'q'};
  rows.push_back(quitRow);
  return rows;
}

void MenuContent::grantAccessibility() {
  services_.accessibility->promptForTrust();
  coordinator_->accessibilityGranted();
}

void MenuContent::quit() { services_.application->terminate(); }

void MenuContent::activate(MenuRow::Command command) {
  switch (command) {
    case MenuRow::Command::grantAccessibility:
      grantAccessibility();
      break;
    case MenuRow::Command::launchAtLogin:
      setLaunchAtLogin(!launchAtLogin_);
      break;
    case MenuRow::Command::quit:
      quit();
      break;
    case MenuRow::Command::none:
      break;
  }
}

void MenuContent::setLaunchAtLogin(bool on) {
  if (on == launchAtLogin_) return;  // not a change: the handler does not run
  launchAtLogin_ = on;
  launchAtLoginChanged(on);
}

void MenuContent::launchAtLoginChanged(bool newValue) {
  auto& item = *services_.loginItem;
  const auto error = newValue ? item.registerLoginItem() : item.unregisterLoginItem();
  if (!error) return;
  // Said before the toggle is put back, whose second run may fail too and then has the last word.
  coordinator_->commandFailed(std::string("Launch at login not turned ") +
                              (newValue ? "on" : "off") + " — " + *error);
  // Show the real state after a failure. Restoring it is itself a change of the toggle, so the
  // handler runs once more with the restored value.
  setLaunchAtLogin(item.isEnabled());
}

}  // namespace hushwick
