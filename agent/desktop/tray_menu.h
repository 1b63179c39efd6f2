#pragma once
// The tray icon's pop-up menu: its commands in their order, the first one the default.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace agent {

enum class TrayCommand { options, showLog, version, restart, exit };

struct TrayMenuItem {
  std::string_view text;  // empty: a separator
  TrayCommand command;
};

inline constexpr TrayMenuItem kTrayMenu[] = {
    {"Options", TrayCommand::options}, {"Show Log", TrayCommand::showLog},
    {"Version", TrayCommand::version}, {{}, TrayCommand::version},
    {"Restart", TrayCommand::restart}, {{}, TrayCommand::restart},
    {"Exit", TrayCommand::exit},
};
inline constexpr TrayCommand kDefaultTrayCommand = kTrayMenu[0].command;

// The menu of kTrayMenu, the default item in bold; activating an item calls `onCommand`,
// which must outlive the menu. The caller owns the returned (floating-sunk) menu.
GtkWidget* buildTrayMenu(const std::function<void(TrayCommand)>& onCommand);

}  // namespace agent
