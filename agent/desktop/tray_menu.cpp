/*
 * Turns the kTrayMenu table into GTK widgets, giving each command item a small heap record that
 * leads its activation back to the caller's callback.
 */
#include "agent/desktop/tray_menu.h"

#include <string>

namespace agent {
namespace {

// Holds a pointer to the caller's function, not a copy, so that function must stay at its address
// while the menu lives.
struct ItemTarget {
  const std::function<void(TrayCommand)>* onCommand;
  TrayCommand command;
};

void onActivate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  (*target->onCommand)(target->command);
}

void freeTarget(gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }

}  // namespace

GtkWidget* buildTrayMenu(const std::function<void(TrayCommand)>& onCommand) {
  GtkWidget* menu = gtk_menu_new();
  // Turns the floating reference into a real one, which the caller must release.
  g_object_ref_sink(menu);
  for (const TrayMenuItem& entry : kTrayMenu) {
    if (entry.text.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    const std::string text(entry.text);
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    if (entry.command == kDefaultTrayCommand) {
      gchar* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
      gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))), markup);
      g_free(markup);
    }
    // GLib calls freeTarget when the handler goes away with its item, so each record is deleted
    // once.
    g_signal_connect_data(item, "activate", G_CALLBACK(onActivate),
                          new ItemTarget{&onCommand, entry.command}, freeTarget, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace agent
