// The XEmbed system tray of X11 panels, through GtkStatusIcon. GTK docks the icon again by
// itself when a new tray manager appears, so a restarted panel shows it again.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "agent/desktop/tray_kinds.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace agent {
namespace {

// Whether a system tray manager owns its selection on the default screen now.
bool systemTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

class StatusIconTray final : public TrayIcon {
 public:
  StatusIconTray(GtkWidget* menu, const std::string& tip, const std::string& iconFile,
                 Events events)
      : menu_(GTK_WIDGET(g_object_ref(menu))),
        events_(std::move(events)),
        hostPresent_(systemTrayPresent()) {
    if (GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(iconFile.c_str(), 48, 48, nullptr)) {
      icon_ = gtk_status_icon_new_from_pixbuf(image);
      g_object_unref(image);
    } else {
      icon_ = gtk_status_icon_new_from_icon_name("dialog-password");
    }
    // No gtk_status_icon_set_name: on an icon that is docking already it makes GTK thaw the
    // tray window's updates once too often (a Gdk-CRITICAL at every start). The name only
    // sorts icons in some trays.
    gtk_status_icon_set_title(icon_, tip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, tip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopupMenu), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(onEmbeddedChanged), this);
  }
  ~StatusIconTray() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
    g_object_unref(menu_);
  }
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  bool hostPresent() const override { return hostPresent_; }
  const char* hostKind() const override { return "system tray"; }

 private:
  // A double click with the first button runs the default command; other clicks but the
  // menu's do nothing.
  static gboolean onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
      static_cast<StatusIconTray*>(self)->events_.onDefaultCommand();
      return TRUE;
    }
    return FALSE;
  }
  static void onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    gtk_menu_popup(GTK_MENU(static_cast<StatusIconTray*>(self)->menu_), nullptr, nullptr,
                   gtk_status_icon_position_menu, icon, button, time);
  }
  static void onEmbeddedChanged(GtkStatusIcon* icon, GParamSpec*, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    const bool embedded = gtk_status_icon_is_embedded(icon);
    if (embedded) self->hostPresent_ = true;
    if (self->events_.onShownChanged) self->events_.onShownChanged(embedded);
  }

  GtkWidget* menu_;
  Events events_;
  bool hostPresent_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayIcon> makeStatusIconTray(GtkWidget* menu, const std::string& tip,
                                             const std::string& iconFile, TrayIcon::Events events) {
  return std::make_unique<StatusIconTray>(menu, tip, iconFile, std::move(events));
}

}  // namespace agent

G_GNUC_END_IGNORE_DEPRECATIONS
