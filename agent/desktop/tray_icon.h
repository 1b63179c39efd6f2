#pragma once
// The agent's icon in the desktop's notification area, with its menu.
//
// Two kinds of host exist on Linux desktops: a StatusNotifier host on the session bus (the
// icon is drawn by the panel, which also shows the menu), and the older XEmbed system tray
// of X11 panels. The icon takes the first that is present at start. Either way the icon comes
// back by itself when its host restarts; `onShownChanged` tells when it went or came back.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace agent {

class TrayIcon {
 public:
  struct Events {
    std::function<void()> onDefaultCommand;  // a double click on the icon
    std::function<void(bool shown)> onShownChanged;
  };

  virtual ~TrayIcon() = default;
  // Whether a host showed the icon when it was made or shows it since.
  virtual bool hostPresent() const = 0;
  // "StatusNotifier" or "system tray", for the log.
  virtual const char* hostKind() const = 0;

  // `menu` is shown on a right click (kept referenced by the icon); `iconFile` is an image
  // file; `tip` is the tooltip (also the StatusNotifier title). Never fails: without a host
  // the icon waits for one.
  static std::unique_ptr<TrayIcon> create(GtkWidget* menu, const std::string& tip,
                                          const std::string& iconFile, Events events);
};

}  // namespace agent
