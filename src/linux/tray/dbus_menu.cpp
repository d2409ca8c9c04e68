// SPDX-License-Identifier: MIT
#include "linux/tray/dbus_menu.h"

#include <libdbusmenu-glib/menuitem.h>

namespace hushwick::linux_platform {

namespace {

bool sameShape(const MenuRow& a, const MenuRow& b) {
  return a.kind == b.kind && a.command == b.command && a.shortcut == b.shortcut;
}

}  // namespace

std::string dbusmenuLabel(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

DbusMenu::DbusMenu()
    : server_(GObjectRef<DbusmenuServer>::adopt(dbusmenu_server_new(kObjectPath))) {}

DbusMenu::~DbusMenu() {
  for (auto& i : items_) {
    if (i.handler != 0) g_signal_handler_disconnect(i.item.get(), i.handler);
  }
}

void DbusMenu::show(const std::vector<MenuRow>& rows) {
  bool shapeUnchanged = root_ && rows.size() == items_.size();
  for (std::size_t i = 0; shapeUnchanged && i < rows.size(); ++i) {
    shapeUnchanged = sameShape(rows[i], items_[i].row);
  }
  if (!shapeUnchanged) {
    rebuild(rows);
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) update(items_[i], rows[i]);
}

void DbusMenu::apply(DbusmenuMenuitem* item, const MenuRow& row, const MenuRow* previous) {
  if (row.kind == MenuRow::Kind::divider) {
    if (previous == nullptr) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    }
    return;
  }
  if (previous == nullptr || previous->text != row.text) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   dbusmenuLabel(row.text).c_str());
  }
  if (previous == nullptr) {
    // Text rows are information, not commands.
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                        row.kind != MenuRow::Kind::text);
    if (row.kind == MenuRow::Kind::toggle) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
    }
    if (row.shortcut) {
      // The platform's command modifier is Control on Linux desktops.
      const char key[2] = {row.shortcut->key, '\0'};
      GVariantBuilder outer;
      g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
      g_variant_builder_open(&outer, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&outer, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
      g_variant_builder_add(&outer, "s", key);
      g_variant_builder_close(&outer);
      dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                             g_variant_builder_end(&outer));
    }
  }
  if (row.kind == MenuRow::Kind::toggle &&
      (previous == nullptr || previous->toggleOn != row.toggleOn)) {
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       row.toggleOn ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                    : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

void DbusMenu::update(Item& item, const MenuRow& row) {
  if (item.row == row) return;
  apply(item.item.get(), row, &item.row);
  item.row = row;
}

void DbusMenu::rebuild(const std::vector<MenuRow>& rows) {
  for (auto& i : items_) {
    if (i.handler != 0) g_signal_handler_disconnect(i.item.get(), i.handler);
  }
  items_.clear();
  auto root = GObjectRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  items_.reserve(rows.size());
  for (const auto& row : rows) {
    auto item = GObjectRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    apply(item.get(), row, nullptr);
    dbusmenu_menuitem_child_append(root.get(), item.get());
    gulong handler = 0;
    if (row.command != MenuRow::Command::none) {
      handler = g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                 G_CALLBACK(onActivated), this);
    }
    items_.push_back({row, std::move(item), handler});
  }
  root_ = std::move(root);
  dbusmenu_server_set_root(server_.get(), root_.get());
  ++layouts_;
}

void DbusMenu::onActivated(DbusmenuMenuitem* item, guint /*timestamp*/, gpointer self) {
  auto* menu = static_cast<DbusMenu*>(self);
  for (const auto& i : menu->items_) {
    if (i.item.get() == item) {
      // Copy: the command may rebuild the menu and drop this row.
      const auto command = i.row.command;
      if (menu->onCommand) menu->onCommand(command);
      return;
    }
  }
}

}  // namespace hushwick::linux_platform
