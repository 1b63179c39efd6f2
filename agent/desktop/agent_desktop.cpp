#include "agent/desktop/agent_desktop.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <exception>

#include "agent/desktop/about_dialog.h"
#include "agent/desktop/notice_dialog.h"
#include "agent/desktop/options_dialog.h"
#include "agent/settings/agent_settings.h"

namespace agent {

std::string trayTip(const std::string& executableName) {
  // Cuts at the last dot only: "agent.x.bin" gives "agent.x". A name without a dot, or with its
  // only dot in front such as ".agent", is kept whole, so the tip never shows an empty name for
  // it.
  const auto dot = executableName.rfind('.');
  const std::string name =
      dot == std::string::npos || dot == 0 ? executableName : executableName.substr(0, dot);
  return std::string(kProductName) + " - " + name + "(" + kAgentVersion + ")";
}

AgentDesktop::AgentDesktop(AgentLog& log, ComponentSessionTable& sessions, OriginPolicy& origins,
                           Setup setup)
    : log_(log),
      sessions_(sessions),
      origins_(origins),
      setup_(std::move(setup)),
      logWindow_(log),
      onCommand_([this](TrayCommand command) { run(command); }),
      menu_(buildTrayMenu(onCommand_)) {
  tray_ = TrayIcon::create(
      menu_, trayTip(setup_.executableName), setup_.iconFile,
      {[this] { run(kDefaultTrayCommand); },
       [this](bool shown) {
         if (shown) {
           log_.logInfo("Tray icon shown", std::string_view(tray_->hostKind()));
         } else {
           log_.logError("Tray icon lost its notification area, waiting for it to come back");
         }
       }});
  if (!tray_->hostPresent()) {
    log_.logError(
        "No notification area (StatusNotifier host or system tray) found: the tray icon "
        "appears once one starts; the agent serves meanwhile");
  }
}

AgentDesktop::~AgentDesktop() {
  // The icon was created with the menu, so it goes first. Destroying the menu then takes the
  // widget apart, and the unref gives back the reference held here.
  tray_.reset();
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void AgentDesktop::run(TrayCommand command) {
  switch (command) {
    case TrayCommand::options:
      options();
      break;
    case TrayCommand::showLog:
      logWindow_.show();
      break;
    case TrayCommand::version:
      if (!aboutDialog_.isOpen()) aboutDialog_ = openAboutDialog(setup_.iconFile);
      aboutDialog_.present();
      break;
    case TrayCommand::restart:
      confirmAndQuit(restartQuestion_, "Restart",
                     "Warning!\nExecution error, needs to be restarted to continue, restart it?",
                     true);
      break;
    case TrayCommand::exit:
      confirmAndQuit(exitQuestion_, "Exit",
                     "Warning!\nThe running web page or application will stop, exit anyway?",
                     false);
      break;
  }
}

void AgentDesktop::options() {
  if (optionsDialog_.isOpen()) return optionsDialog_.present();
  optionsDialog_ = openOptionsDialog(
      {log_.keepLines(), sessions_.sessionTimeoutMinutes(), sessions_.moduleCallSeconds(),
       origins_.allowedOrigins()},
      setup_.refusedFiles, [this](const OptionsValues& chosen) { optionsChosen(chosen); });
}

void AgentDesktop::optionsChosen(const OptionsValues& chosen) {
  try {
    const std::optional<std::string> notKept =
        applyOptions(chosen, log_, sessions_, origins_, setup_.settingsFile);
    if (notKept) showNotKept("Options not kept", "The options", *notKept);
  } catch (const std::exception& error) {
    log_.logErrorText("Options not applied", error.what());
  }
}

void showNotKept(const std::string& caption, const std::string& what, const std::string& why) {
  showNotice(caption, what +
                          " hold until the agent ends, but could not be kept for its next "
                          "start:\n\n" +
                          why);
}

std::optional<std::string> applyOptions(const OptionsValues& chosen, AgentLog& log,
                                        ComponentSessionTable& sessions, OriginPolicy& origins,
                                        const std::string& settingsFile) {
  const std::vector<std::string> before = origins.allowedOrigins();
  for (const std::string& origin : before) {
    if (std::find(chosen.allowedOrigins.begin(), chosen.allowedOrigins.end(), origin) ==
        chosen.allowedOrigins.end()) {
      origins.removeAllowedOrigin(origin);
      log.logInfo("Origin no longer allowed", std::string_view(origin));
    }
  }
  log.setKeepLines(chosen.keepLines);
  log.logNumber("Set Keep lines", chosen.keepLines);
  sessions.setSessionTimeoutMinutes(chosen.sessionTimeoutMinutes);
  if (chosen.sessionTimeoutMinutes > 0) {
    log.logNumber("Set Timeout (mins)", chosen.sessionTimeoutMinutes);
    sessions.applySessionTimeout(chosen.sessionTimeoutMinutes);
  }
  if (chosen.moduleCallSeconds != sessions.moduleCallSeconds()) {
    sessions.setModuleCallSeconds(chosen.moduleCallSeconds);
    log.logNumber("Set Module call limit (secs)", chosen.moduleCallSeconds);
  }
  try {
    saveSettingsValues(settingsFile,
                       {{"keepLines", std::to_string(chosen.keepLines)},
                        {"sessionTimeoutMinutes", std::to_string(chosen.sessionTimeoutMinutes)},
                        {"moduleCallSeconds", std::to_string(chosen.moduleCallSeconds)}});
  } catch (const SettingsError& error) {
    log.logErrorText("Options not kept for the next start", error.what());
    return error.what();
  }
  return std::nullopt;
}

void AgentDesktop::confirmAndQuit(platform::ui::OpenDialog& question, const char* caption,
                                  const char* text, bool restart) {
  if (question.isOpen()) return question.present();
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_YES_NO, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), caption);
  // Only Yes quits; No and closing the box leave the agent running.
  question = platform::ui::OpenDialog(box, [this, restart](gint response) {
    if (response == GTK_RESPONSE_YES) setup_.quit(restart);
  });
}

}  // namespace agent
