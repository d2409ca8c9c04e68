// SPDX-License-Identifier: MIT
#include "linux/tray/gtk_status_icon_tray.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "linux/system/glib_glue.h"
#include "linux/tray/dbus_menu.h"

namespace hushwick::linux_platform {

// GtkStatusIcon is deprecated in GTK 3 because Wayland has no XEmbed; on X11 it is still the
// way into an XEmbed tray (what pasystray and blueman use there).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct GtkStatusIconTray::Widgets {
  GObjectRef<GtkStatusIcon> icon;
  // Made once and kept: a host may ask for the menu any number of times.
  GObjectRef<GtkWidget> menu;
  GObjectRef<GtkAccelGroup> accelerators;
  int size = 0;
};

namespace {

// Pixels as the tray protocol sends them (A, R, G, B, straight alpha) as a pixbuf (R, G, B, A).
GObjectRef<GdkPixbuf> pixbufOf(const StatusNotifierItem::Pixmap& p) {
  auto pixbuf =
      GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height));
  if (!pixbuf) return pixbuf;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guchar* out = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::size_t from = (static_cast<std::size_t>(y) * p.width + x) * 4;
      guchar* to = out + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      to[0] = p.argb[from + 1];
      to[1] = p.argb[from + 2];
      to[2] = p.argb[from + 3];
      to[3] = p.argb[from];
    }
  }
  return pixbuf;
}

}  // namespace

std::unique_ptr<GtkStatusIconTray> GtkStatusIconTray::create() {
  // Wayland has no XEmbed trays; X11 (XWayland included) may have one.
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(nullptr, nullptr) == FALSE) return nullptr;
  return std::unique_ptr<GtkStatusIconTray>(new GtkStatusIconTray());
}

GtkStatusIconTray::GtkStatusIconTray() : widgets_(std::make_unique<Widgets>()) {
  widgets_->icon = GObjectRef<GtkStatusIcon>::adopt(gtk_status_icon_new());
  // Shown only when asked: a tray that holds the StatusNotifierItem needs no second icon.
  gtk_status_icon_set_visible(widgets_->icon.get(), FALSE);
  gtk_status_icon_set_title(widgets_->icon.get(), "Hushwick");
  gtk_status_icon_set_name(widgets_->icon.get(), "hushwick");
  GtkStatusIcon* icon = widgets_->icon.get();
  // The icon is a menu: either click opens it. The handlers go with the icon, which goes with us.
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                     static_cast<GtkStatusIconTray*>(self)->popUp(std::nullopt);
                   }),
                   this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     static_cast<GtkStatusIconTray*>(self)->popUp(std::nullopt);
                   }),
                   this);
  g_signal_connect(icon, "size-changed", G_CALLBACK(+[](GtkStatusIcon*, gint size, gpointer self) {
                     auto* tray = static_cast<GtkStatusIconTray*>(self);
                     tray->widgets_->size = size;
                     tray->applyIcon();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* tray = static_cast<GtkStatusIconTray*>(self);
                     if (tray->onEmbeddedChanged) tray->onEmbeddedChanged();
                   }),
                   this);
}

GtkStatusIconTray::~GtkStatusIconTray() {
  g_signal_handlers_disconnect_by_data(widgets_->icon.get(), this);
  gtk_status_icon_set_visible(widgets_->icon.get(), FALSE);
  // Destroyed before the last reference goes: that takes its rows (and their handlers, which
  // point at us) and its window with it.
  if (widgets_->menu) gtk_widget_destroy(widgets_->menu.get());
}

void GtkStatusIconTray::show(const StatusNotifierItem::Icon& icon, const std::string& toolTip,
                             const std::vector<MenuRow>& rows) {
  if (!(icon == icon_)) {
    icon_ = icon;
    applyIcon();
    // The title is what screen readers say for the tray icon.
    if (!icon_.accessibleDescription.empty()) {
      gtk_status_icon_set_title(widgets_->icon.get(), icon_.accessibleDescription.c_str());
    }
  }
  gtk_status_icon_set_tooltip_text(widgets_->icon.get(), toolTip.c_str());
  rows_ = rows;
}

void GtkStatusIconTray::setVisible(bool visible) {
  gtk_status_icon_set_visible(widgets_->icon.get(), visible ? TRUE : FALSE);
}

void GtkStatusIconTray::popUpMenu(int x, int y) { popUp(std::make_pair(x, y)); }

bool GtkStatusIconTray::embedded() const {
  return gtk_status_icon_is_embedded(widgets_->icon.get()) != FALSE;
}

void GtkStatusIconTray::applyIcon() {
  GtkStatusIcon* icon = widgets_->icon.get();
  if (!icon_.name.empty()) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!icon_.themePath.empty() && std::find(searchPaths_.begin(), searchPaths_.end(),
                                              icon_.themePath) == searchPaths_.end()) {
      gtk_icon_theme_append_search_path(theme, icon_.themePath.c_str());
      searchPaths_.push_back(icon_.themePath);
    }
    gtk_status_icon_set_from_icon_name(icon, icon_.name.c_str());
    return;
  }
  if (icon_.pixmaps.empty()) return;
  // The smallest picture that fills the tray's slot, else the largest there is.
  const int wanted = widgets_->size > 0 ? widgets_->size : 22;
  const StatusNotifierItem::Pixmap* best = &icon_.pixmaps.back();
  for (const auto& p : icon_.pixmaps) {
    if (p.width >= wanted && p.width < best->width) best = &p;
    if (best->width < wanted && p.width > best->width) best = &p;
  }
  const auto pixbuf = pixbufOf(*best);
  if (pixbuf) gtk_status_icon_set_from_pixbuf(icon, pixbuf.get());
}

bool GtkStatusIconTray::menuShown() const {
  return widgets_->menu && gtk_widget_get_visible(widgets_->menu.get()) != FALSE;
}

void GtkStatusIconTray::buildMenu() {
  if (!widgets_->menu) {
    widgets_->menu = GObjectRef<GtkWidget>::sink(gtk_menu_new());
    widgets_->accelerators = GObjectRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_menu_set_accel_group(GTK_MENU(widgets_->menu.get()), widgets_->accelerators.get());
  }
  if (menuRows_ == rows_) return;
  GtkWidget* menu = widgets_->menu.get();
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = old; i != nullptr; i = i->next) gtk_widget_destroy(GTK_WIDGET(i->data));
  g_list_free(old);
  for (const auto& row : rows_) {
    GtkWidget* item = nullptr;
    const std::string label = dbusmenuLabel(row.text);
    switch (row.kind) {
      case MenuRow::Kind::divider:
        item = gtk_separator_menu_item_new();
        break;
      case MenuRow::Kind::toggle:
        item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.toggleOn ? TRUE : FALSE);
        break;
      case MenuRow::Kind::text:
      case MenuRow::Kind::button:
        item = gtk_menu_item_new_with_mnemonic(label.c_str());
        break;
    }
    // Text rows are information, not commands.
    gtk_widget_set_sensitive(item, row.kind == MenuRow::Kind::text ? FALSE : TRUE);
    if (row.shortcut) {
      // The platform's command modifier is Control on Linux desktops.
      gtk_widget_add_accelerator(item, "activate", widgets_->accelerators.get(),
                                 gdk_unicode_to_keyval(static_cast<guint32>(row.shortcut->key)),
                                 GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    }
    if (row.command != MenuRow::Command::none) {
      g_object_set_data(G_OBJECT(item), "hushwick-command",
                        GINT_TO_POINTER(static_cast<int>(row.command)));
      // Runs after the menu has closed: the command may rebuild everything.
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
                         auto* tray = static_cast<GtkStatusIconTray*>(self);
                         const auto command = static_cast<MenuRow::Command>(GPOINTER_TO_INT(
                             g_object_get_data(G_OBJECT(activated), "hushwick-command")));
                         if (tray->onCommand) tray->onCommand(command);
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  menuRows_ = rows_;
}

void GtkStatusIconTray::popUp(const std::optional<std::pair<int, int>>& at) {
  // One menu at a time, and an open one stays put: closing it and opening it again in one
  // breath loses the new pointer grab to the events of the old one, which leaves no menu at all.
  if (menuShown()) return;
  buildMenu();
  auto* menu = GTK_MENU(widgets_->menu.get());
  if (!at) {
    gtk_menu_popup_at_pointer(menu, nullptr);
    return;
  }
  // Asked over the bus, there is no event to anchor the menu to: it hangs from the point the
  // host names, as from a one-pixel widget there, and GTK flips it above or to the left when
  // the screen ends first (never a menu that scrolls because it was pushed into a corner). The
  // point comes from another program: kept on the screen, whatever it says.
  GdkWindow* root = gdk_get_default_root_window();
  const int width = std::max(1, gdk_window_get_width(root));
  const int height = std::max(1, gdk_window_get_height(root));
  const GdkRectangle point{std::clamp(at->first, 0, width - 1),
                           std::clamp(at->second, 0, height - 1), 1, 1};
  g_object_set(menu, "anchor-hints",
               static_cast<GdkAnchorHints>(GDK_ANCHOR_FLIP | GDK_ANCHOR_SLIDE | GDK_ANCHOR_RESIZE),
               nullptr);
  // GTK wants the event that asked for the menu, for its pointer grab; there is none but a
  // method call, so a press of no button at no particular time stands for it (no button, so
  // that the next release does not choose a row).
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 0;
  gdk_event_set_device(
      trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_menu_popup_at_rect(menu, root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace hushwick::linux_platform
