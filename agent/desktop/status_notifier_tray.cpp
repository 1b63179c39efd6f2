// A StatusNotifier item on the session bus, through libayatana-appindicator. The panel draws
// the icon and its menu; the library registers the item again when the host comes back.

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "agent/desktop/tray_kinds.h"

// Asks the session bus whether a StatusNotifier host is registered and, for a menu and an image
// file, puts an item on that bus. The question comes first: statusNotifierHostPresent blocks for
// its answer, and TrayIcon::create makes the item only on a yes. From then on the library drives
// the tray object, whose one signal handler passes each change of the connection on to the owner's
// callback.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace agent {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

// Only an existing session bus is asked: GLib would otherwise try to start one.
bool sessionBusExists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A set address is taken at its word, without connecting. Otherwise a socket named bus in the
  // runtime directory must exist; its type is looked at only once stat has filled the status.
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
         S_ISSOCK(status.st_mode);
}

class StatusNotifierTray final : public TrayIcon {
 public:
  StatusNotifierTray(GtkWidget* menu, const std::string& tip, const std::string& iconFile,
                     Events events)
      : events_(std::move(events)) {
    // The library wants a theme folder and an icon name, not a file: "/opt/a/key.png" gives
    // "/opt/a" and "key". Only the last dot ends the name, so "key.v2.png" gives "key.v2".
    const auto slash = iconFile.rfind('/');
    const std::string directory = iconFile.substr(0, slash);
    std::string name = iconFile.substr(slash + 1);
    name = name.substr(0, name.rfind('.'));
    indicator_ = app_indicator_new_with_path(
        "nuvarel", name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, directory.c_str());
    app_indicator_set_title(indicator_, tip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // A middle click on the item runs the default command, the menu's first item.
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    // An empty menu gives a null list and so no middle-click target. The list is ours to free, the
    // widgets in it stay the menu's.
    if (items) app_indicator_set_secondary_activate_target(indicator_, GTK_WIDGET(items->data));
    g_list_free(items);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(onConnectionChanged), this);
  }
  ~StatusNotifierTray() override {
    // Must come before the unref: if something else still holds the indicator, it lives on and
    // would call the handler with a destroyed tray.
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  bool hostPresent() const override { return true; }
  const char* hostKind() const override { return "StatusNotifier"; }

 private:
  static void onConnectionChanged(AppIndicator*, gboolean connected, gpointer self) {
    auto& events = static_cast<StatusNotifierTray*>(self)->events_;
    if (events.onShownChanged) events.onShownChanged(connected);
  }

  Events events_;
  AppIndicator* indicator_;
};

}  // namespace

bool statusNotifierHostPresent() {
  if (!sessionBusExists()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Blocks the caller for up to 1000 ms. Without a running watcher the call fails instead of
  // starting one, and a null reply counts as no host.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The property arrives wrapped in a variant, so its type is known only here;
  // g_variant_get_boolean may be called on a boolean only.
  const bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

std::unique_ptr<TrayIcon> makeStatusNotifierTray(GtkWidget* menu, const std::string& tip,
                                                 const std::string& iconFile,
                                                 TrayIcon::Events events) {
  return std::make_unique<StatusNotifierTray>(menu, tip, iconFile, std::move(events));
}

}  // namespace agent

G_GNUC_END_IGNORE_DEPRECATIONS
