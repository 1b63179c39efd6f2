#include "agent/app/agent_server.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/app/agent_loop.h"
#include "agent/app/browser_exceptions.h"
#include "agent/app/instance_channel.h"
#include "agent/app/key_material.h"
#include "agent/app/running_instance.h"
#include "agent/app/settings_files.h"
#include "agent/app/single_instance.h"
#include "agent/bridge/component_session_table.h"
#include "agent/bridge/private_copy.h"
#include "agent/desktop/agent_desktop.h"
#include "agent/desktop/origin_dialog.h"
#include "agent/listener/request_parser.h"
#include "agent/listener/tls_listener.h"
#include "agent/log/agent_log.h"
#include "agent/settings/agent_settings.h"
#include "agent/trust/firefox_profile_watch.h"
#include "platform/paths.h"
#include "platform/ui/gtk_user_interface.h"

namespace agent {
namespace {

// How long the component calls under way may take to end once the agent ends or restarts: a
// card's signature takes a second at most; a call still running after this is left behind.
constexpr unsigned kCallsEndMs = 5000;
// How long requests that reached the agent as it ends may take to be answered (most are the
// busy answer) and their answers to go out; a connection still open after this is closed.
constexpr unsigned kConnectionsEndMs = 2000;

// GTK when a display is there and not refused; null (headless) otherwise.
std::unique_ptr<platform::ui::UserInterface> openDesktop(const CommandLine& line) {
  if (line.headless) return nullptr;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return platform::ui::makeGtkUserInterface();
  }
  return nullptr;
}

}  // namespace

int serve(const CommandLine& line, ServeEnd& end) {
  AgentLoop loop;
  const std::string agentDirectory = platform::executableDirectory();
  std::optional<agent::SingleInstanceLock> lock = agent::SingleInstanceLock::acquire(
      platform::userRuntimeDirectory() + "/" + platform::executableName() + ".lock");
  if (!lock) return reportRunningInstance();
  const std::string tempDirectory = platform::privateTempDirectory();
  agent::purgeStaleCopies(tempDirectory);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  std::vector<std::string> refused;
  const std::optional<agent::AgentSettings> settings = loadSettings(line, agentDirectory, refused);
  if (!settings) return 1;

  // Before any thread runs: the component copies read it from the environment.
  if (settings->pkcs11Modules.empty()) {
    unsetenv(agent::kPkcs11ModulesVariable);
  } else {
    setenv(agent::kPkcs11ModulesVariable, settings->pkcs11Modules.c_str(), 1);
  }

  agent::AgentLog log;
  log.setStderrMirror(line.verbose ? agent::AgentLog::StderrMirror::Everything
                                   : agent::AgentLog::StderrMirror::StartUpAndErrors);
  loop.setLog(&log);
  for (const std::string& refusal : refused) log.logErrorText("Settings file ignored", refusal);
  KeyMaterial keys = loadKeyMaterial(log, *settings);
  const std::string& certificateDer = keys.certificateDer;
  std::string& privateKeyDer = keys.privateKeyDer;
  // A certificate made for this run only gets none: it is gone at the next start.
  const std::string_view exceptionsFor = keys.temporary ? std::string_view() : certificateDer;
  installBrowserExceptions(log, exceptionsFor, settings->basePort);
  // Profiles made while the agent runs get theirs too.
  const agent::FirefoxProfileWatch profileWatch(
      homeFolder(), [&] { installBrowserExceptions(log, exceptionsFor, settings->basePort); });

  agent::ComponentSessionTable sessions(
      log, agentDirectory, tempDirectory,
      settings->validationPrefix.value_or(agent::kDefaultValidationPrefix));
  if (settings->sessionTimeoutMinutes) {
    sessions.setSessionTimeoutMinutes(*settings->sessionTimeoutMinutes);
  }
  if (settings->maxSessions) sessions.setMaxSessions(*settings->maxSessions);
  if (settings->tokenIdleSeconds) sessions.setTokenIdleSeconds(*settings->tokenIdleSeconds);
  // With its UI the agent asks the user about a page's origin; without one nothing can ask,
  // so every page may, as specified.
  const std::unique_ptr<platform::ui::UserInterface> ui = openDesktop(line);
  agent::HeadlessOriginPrompt headlessPrompt;
  agent::GtkOriginPrompt desktopPrompt;
  agent::OriginPolicy originPolicy(
      settings->originPolicy.value_or(ui ? agent::OriginPolicyMode::ask
                                         : agent::OriginPolicyMode::any),
      agent::checkOriginList(settings->allowedOrigins,
                             [&log](const std::string& entry, const std::string& problem) {
                               log.logErrorText("allowedOrigins entry never matches a page",
                                                entry + " (" + problem + ")");
                             }),
      ui ? static_cast<agent::OriginPrompt&>(desktopPrompt) : headlessPrompt,
      [&log, &ui, path = agent::userSettingsFile()](const auto& origins) {
        try {
          agent::saveSettingsValues(path, {{"allowedOrigins", agent::formatOriginList(origins)}});
        } catch (const std::exception& error) {
          log.logErrorText("Cannot save allowedOrigins", error.what());
          if (ui)
            agent::showNotKept("Allowed origins not kept", "The allowed origins", error.what());
        }
      });
  sessions.setOriginPolicy(&originPolicy);
  if (settings->keepLines) log.setKeepLines(*settings->keepLines);
  agent::TlsListener listener(log, [&](agent::Connection& connection, std::string_view request) {
    return agent::handleRequestText(&connection, request, log, sessions);
  });
  const bool listening =
      listener.startTlsListener(certificateDer, privateKeyDer, settings->basePort);
  OPENSSL_cleanse(privateKeyDer.data(), privateKeyDer.size());
  if (!listening) return 1;
  log.logNumber("Listening on 127.0.0.1, port", listener.listenPort());
  log.endStartUp();

  std::unique_ptr<agent::AgentDesktop> desktop;
  if (ui) {
    desktop = std::make_unique<agent::AgentDesktop>(
        log, sessions, originPolicy, *ui,
        agent::AgentDesktop::Setup{platform::executableName(), agentDirectory + "/nuvarel.svg",
                                   agent::userSettingsFile(), refused,
                                   [&loop](bool restart) { loop.stop(restart); }});
  }
  const agent::InstanceChannel channel(instanceSocketPath(), [&](std::string_view request) {
    return answerInstanceRequest(request, desktop.get());
  });

  {
    const SessionSweepTimer sweep(sessions, log);
    loop.run();
  }

  // Every request that reached the agent gets its answer, or the busy answer once calls are
  // finishing: none is left without one when the connections close.
  listener.stopAccepting();
  end.callsLeftRunning = !sessions.finishCalls(kCallsEndMs);
  if (end.callsLeftRunning) {
    log.logNotice("A component call did not end in time; the agent ends without it");
  }
  listener.finishConnections(kConnectionsEndMs);
  listener.stopTlsListener();
  end.restart = loop.restartRequested();
  loop.setLog(nullptr);
  return 0;
}

}  // namespace agent
