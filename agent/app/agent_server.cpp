#include "agent/app/agent_server.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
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

// How long the sessions' loads, calls and unloads under way may take to end once the agent ends
// or restarts: a card's signature takes a second at most; what still runs after this is left
// behind.
constexpr unsigned kCallsEndMs = 5000;
// How long requests that reached the agent as it ends may take to be answered (most are the
// busy answer) and their answers to go out; a connection still open after this is closed. The
// connections share the calls' bound, so that the agent ends within it whatever a library
// does, but get at least kLastAnswersMs to send what is already answered.
constexpr unsigned kConnectionsEndMs = 2000;
constexpr unsigned kLastAnswersMs = 250;

// Before any thread runs: the component copies read it from the environment.
void exportPkcs11Modules(const AgentSettings& settings) {
  if (settings.pkcs11Modules.empty()) {
    unsetenv(kPkcs11ModulesVariable);
  } else {
    setenv(kPkcs11ModulesVariable, settings.pkcs11Modules.c_str(), 1);
  }
}

void applySessionLimits(ComponentSessionTable& sessions, const AgentSettings& settings) {
  if (settings.sessionTimeoutMinutes) {
    sessions.setSessionTimeoutMinutes(*settings.sessionTimeoutMinutes);
  }
  if (settings.maxSessions) sessions.setMaxSessions(*settings.maxSessions);
  if (settings.moduleCallSeconds) sessions.setModuleCallSeconds(*settings.moduleCallSeconds);
  if (settings.tokenIdleSeconds) sessions.setTokenIdleSeconds(*settings.tokenIdleSeconds);
}

// GTK when a display is there and not refused; null (headless) otherwise.
std::unique_ptr<platform::ui::UserInterface> openDesktop(const CommandLine& line) {
  if (line.headless) return nullptr;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return platform::ui::makeGtkUserInterface();
  }
  return nullptr;
}

// Which pages may open sessions. With its UI (`desktop`) the agent asks the user about a
// page's origin; without one nothing can ask, so every page may, as specified. The list that
// "Always allow" grows is kept in the user's settings file; a failure to keep it is logged
// and, on the desktop, shown.
OriginPolicy makeOriginPolicy(const AgentSettings& settings, AgentLog& log, OriginPrompt& prompt,
                              bool desktop) {
  return OriginPolicy(
      settings.originPolicy.value_or(desktop ? OriginPolicyMode::ask : OriginPolicyMode::any),
      checkOriginList(settings.allowedOrigins,
                      [&log](const std::string& entry, const std::string& problem) {
                        log.logErrorText("allowedOrigins entry never matches a page",
                                         entry + " (" + problem + ")");
                      }),
      prompt, [&log, desktop, path = userSettingsFile()](const auto& origins) {
        try {
          saveSettingsValues(path, {{"allowedOrigins", formatOriginList(origins)}});
        } catch (const std::exception& error) {
          log.logErrorText("Cannot save allowedOrigins", error.what());
          if (desktop) showNotKept("Allowed origins not kept", "The allowed origins", error.what());
        }
      });
}

// Starts listening with the agent's certificate and key, and wipes the key. False when no
// port can be listened on (the listener has logged why).
bool startListening(TlsListener& listener, AgentLog& log, KeyMaterial& keys,
                    std::uint16_t basePort) {
  const bool listening =
      listener.startTlsListener(keys.certificateDer, keys.privateKeyDer, basePort);
  OPENSSL_cleanse(keys.privateKeyDer.data(), keys.privateKeyDer.size());
  if (!listening) return false;
  log.logNumber("Listening on 127.0.0.1, port", listener.listenPort());
  return true;
}

// After the loop: true when a component call did not end in time.
bool finishServing(TlsListener& listener, ComponentSessionTable& sessions, AgentLog& log) {
  // Every request that reached the agent gets its answer, or the busy answer once calls are
  // finishing: none is left without one when the connections close.
  listener.stopAccepting();
  const auto started = std::chrono::steady_clock::now();
  const bool callsLeftRunning = !sessions.finishCalls(kCallsEndMs);
  if (callsLeftRunning) {
    log.logNotice("A component call did not end in time; the agent ends without it");
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  const auto left = static_cast<unsigned>(std::max<long long>(kCallsEndMs - spent, 0));
  listener.finishConnections(std::clamp(left, kLastAnswersMs, kConnectionsEndMs));
  listener.stopTlsListener();
  return callsLeftRunning;
}

}  // namespace

int serve(const CommandLine& line, ServeEnd& end) {
  AgentLoop loop;
  const std::string agentDirectory = platform::executableDirectory();
  std::optional<SingleInstanceLock> lock = SingleInstanceLock::acquire(
      platform::userRuntimeDirectory() + "/" + platform::executableName() + ".lock");
  if (!lock) return reportRunningInstance();
  const std::string tempDirectory = platform::privateTempDirectory();
  purgeStaleCopies(tempDirectory);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  std::vector<std::string> refused;
  const std::optional<AgentSettings> settings = loadSettings(line, agentDirectory, refused);
  if (!settings) return 1;
  exportPkcs11Modules(*settings);

  AgentLog log;
  log.setStderrMirror(line.verbose ? AgentLog::StderrMirror::Everything
                                   : AgentLog::StderrMirror::StartUpAndErrors);
  loop.setLog(&log);
  for (const std::string& refusal : refused) log.logErrorText("Settings file ignored", refusal);
  KeyMaterial keys = loadKeyMaterial(log, *settings);
  // A certificate made for this run only gets none: it is gone at the next start.
  const std::string_view exceptionsFor = keys.temporary ? std::string_view() : keys.certificateDer;
  installBrowserExceptions(log, exceptionsFor, settings->basePort);
  // Profiles made while the agent runs get theirs too.
  const FirefoxProfileWatch profileWatch(
      homeFolder(), [&] { installBrowserExceptions(log, exceptionsFor, settings->basePort); });

  ComponentSessionTable sessions(log, agentDirectory, tempDirectory,
                                 settings->validationPrefix.value_or(kDefaultValidationPrefix));
  applySessionLimits(sessions, *settings);
  const std::unique_ptr<platform::ui::UserInterface> ui = openDesktop(line);
  HeadlessOriginPrompt headlessPrompt;
  GtkOriginPrompt desktopPrompt;
  OriginPolicy originPolicy = makeOriginPolicy(
      *settings, log, ui ? static_cast<OriginPrompt&>(desktopPrompt) : headlessPrompt,
      ui != nullptr);
  sessions.setOriginPolicy(&originPolicy);
  if (settings->keepLines) log.setKeepLines(*settings->keepLines);
  TlsListener listener(log, [&](Connection& connection, std::string_view request,
                                std::optional<std::string> origin) {
    return handleRequestText(&connection, request, std::move(origin), log, sessions);
  });
  if (!startListening(listener, log, keys, settings->basePort)) return 1;
  log.endStartUp();

  std::unique_ptr<AgentDesktop> desktop;
  if (ui) {
    desktop = std::make_unique<AgentDesktop>(
        log, sessions, originPolicy,
        AgentDesktop::Setup{platform::executableName(), agentDirectory + "/nuvarel.svg",
                            userSettingsFile(), refused,
                            [&loop](bool restart) { loop.stop(restart); }});
  }
  const InstanceChannel channel(instanceSocketPath(), [&](std::string_view request) {
    return answerInstanceRequest(request, desktop.get());
  });

  {
    const SessionSweepTimer sweep(sessions, log);
    loop.run();
  }
  end.callsLeftRunning = finishServing(listener, sessions, log);
  end.restart = loop.restartRequested();
  loop.setLog(nullptr);
  return 0;
}

}  // namespace agent
