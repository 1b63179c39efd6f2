/*
 * Chooses the kind of icon once, at creation: a StatusNotifier item if a host answers now, else
 * the status icon, which can wait for a tray.
 */
#include "agent/desktop/tray_icon.h"

#include "agent/desktop/tray_kinds.h"

namespace agent {

std::unique_ptr<TrayIcon> TrayIcon::create(GtkWidget* menu, const std::string& tip,
                                           const std::string& iconFile, Events events) {
  if (statusNotifierHostPresent()) {
    return makeStatusNotifierTray(menu, tip, iconFile, std::move(events));
  }
  return makeStatusIconTray(menu, tip, iconFile, std::move(events));
}

}  // namespace agent
