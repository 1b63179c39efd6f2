#pragma once
// The agent on a desktop: the tray icon and its menu, the Options and About dialogs, the log
// window, and the confirmations of Exit and Restart. Everything runs on the agent's loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/bridge/component_session_table.h"
#include "agent/bridge/origin_policy.h"
#include "agent/desktop/options_dialog.h"
#include "agent/desktop/show_log_window.h"
#include "agent/desktop/tray_icon.h"
#include "agent/desktop/tray_menu.h"
#include "agent/log/agent_log.h"
#include "platform/ui/user_interface.h"

namespace agent {

class AgentDesktop {
 public:
  struct Setup {
    std::string executableName;  // for the tray tip
    std::string iconFile;        // the agent's icon
    std::string settingsFile;    // where the Options values are kept
    // The settings files left out at start, each naming the file and why: Options shows them.
    std::vector<std::string> refusedFiles;
    // Ends the loop after a confirmed Exit (false) or Restart (true).
    std::function<void(bool restart)> quit;
  };

  // Needs GTK initialised. `log`, `sessions` and `origins` must outlive the desktop; `ui`
  // shows the confirmations.
  AgentDesktop(AgentLog& log, ComponentSessionTable& sessions, OriginPolicy& origins,
               platform::ui::UserInterface& ui, Setup setup);
  ~AgentDesktop();
  AgentDesktop(const AgentDesktop&) = delete;
  AgentDesktop& operator=(const AgentDesktop&) = delete;

  // Runs a menu command as if chosen from the tray menu.
  void run(TrayCommand command);

 private:
  void options();
  void confirmAndQuit(const char* caption, const char* question, bool restart);

  AgentLog& log_;
  ComponentSessionTable& sessions_;
  OriginPolicy& origins_;
  platform::ui::UserInterface& ui_;
  Setup setup_;
  ShowLogWindow logWindow_;
  std::function<void(TrayCommand)> onCommand_;
  GtkWidget* menu_;
  std::unique_ptr<TrayIcon> tray_;
};

// What OK in Options does: origins no longer in the list are taken off it, the log keeps
// `keepLines`, sessions opened from now on take the time-out, and a time-out above 0 also
// renews every live session; both numbers are logged as set and kept in `settingsFile`.
// Returns why they could not be kept (also logged); nullopt once they are.
std::optional<std::string> applyOptions(const OptionsValues& chosen, AgentLog& log,
                                        ComponentSessionTable& sessions, OriginPolicy& origins,
                                        const std::string& settingsFile);

// Tells the user that a choice holds until the agent ends but could not be kept, and why.
void showNotKept(const std::string& caption, const std::string& what, const std::string& why);

// "Nuvarel - " + the program's name without its extension + "(4.2.3.30)".
std::string trayTip(const std::string& executableName);

}  // namespace agent
