#pragma once
// The two kinds of tray icon behind TrayIcon::create.

#include "agent/desktop/tray_icon.h"

namespace agent {

// Whether the session bus has a StatusNotifier host. Never starts a bus.
bool statusNotifierHostPresent();

std::unique_ptr<TrayIcon> makeStatusNotifierTray(GtkWidget* menu, const std::string& tip,
                                                 const std::string& iconFile,
                                                 TrayIcon::Events events);
std::unique_ptr<TrayIcon> makeStatusIconTray(GtkWidget* menu, const std::string& tip,
                                             const std::string& iconFile, TrayIcon::Events events);

}  // namespace agent
