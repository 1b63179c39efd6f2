#pragma once
// The agent on a desktop: the tray icon and its menu, the Options and About dialogs, the log
// window, and the confirmations of Exit and Restart. Everything runs on the agent's loop, and
// a dialog runs no loop of its own: a menu command shows it and returns, and its answer comes
// later as one more callback of the loop. A command whose dialog is open brings it to the
// front rather than opening a second one.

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
#include "platform/ui/open_dialog.h"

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

  // Needs GTK initialised. `log`, `sessions` and `origins` must outlive the desktop; the
  // dialogs still open when it goes are closed unanswered.
  AgentDesktop(AgentLog& log, ComponentSessionTable& sessions, OriginPolicy& origins, Setup setup);
  ~AgentDesktop();
  AgentDesktop(const AgentDesktop&) = delete;
  AgentDesktop& operator=(const AgentDesktop&) = delete;

  // Runs a menu command as if chosen from the tray menu; returns with its dialog open.
  void run(TrayCommand command);

 private:
  void options();
  // OK in Options, on the loop: a failure is logged, as nothing may leave a loop callback.
  void optionsChosen(const OptionsValues& chosen);
  void confirmAndQuit(platform::ui::OpenDialog& question, const char* caption, const char* text,
                      bool restart);

  AgentLog& log_;
  ComponentSessionTable& sessions_;
  OriginPolicy& origins_;
  Setup setup_;
  ShowLogWindow logWindow_;
  std::function<void(TrayCommand)> onCommand_;
  GtkWidget* menu_;
  std::unique_ptr<TrayIcon> tray_;
  platform::ui::OpenDialog optionsDialog_;
  platform::ui::OpenDialog aboutDialog_;
  platform::ui::OpenDialog restartQuestion_;
  platform::ui::OpenDialog exitQuestion_;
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
