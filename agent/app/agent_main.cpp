// ZovaPavonet: start-up, the one loop, and the orderly exit or restart.
//
// Start-up order: command line, the one-instance lock, removal of copies left by earlier
// runs, TLS set-up, settings, listener on the first free port, the session sweep timer.
// SIGINT and SIGTERM end the agent; SIGHUP restarts it: the same executable with the same
// arguments replaces this process once the listener is closed and the lock released. Either
// way open dialogs are closed as cancelled and component calls under way get a few seconds to
// end. With a display the agent also has its desktop side (tray icon, menu, dialogs, log
// window), whose Exit and Restart end the loop the same way.

#include <glib-unix.h>
#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/app/agent_settings.h"
#include "agent/app/instance_channel.h"
#include "agent/app/single_instance.h"
#include "agent/bridge/component_session_table.h"
#include "agent/bridge/private_copy.h"
#include "agent/desktop/agent_desktop.h"
#include "agent/desktop/origin_dialog.h"
#include "agent/identity/agent_identity.h"
#include "agent/listener/request_parser.h"
#include "agent/listener/tls_listener.h"
#include "agent/log/agent_log.h"
#include "agent/trust/firefox_overrides.h"
#include "agent/trust/firefox_profile_watch.h"
#include "agent/trust/nss_database.h"
#include "agent/trust/trust_record.h"
#include "platform/file_contents.h"
#include "platform/paths.h"
#include "platform/ui/gtk_user_interface.h"

namespace {

constexpr unsigned kSweepPeriodMs = 180000;
// How long the sessions' loads, calls and unloads under way may take to end once the agent ends
// or restarts: a card's signature takes a second at most; what still runs after this is left
// behind.
constexpr unsigned kCallsEndMs = 5000;
constexpr char kSettingsFileName[] = "ZovaPavonet.conf";

constexpr char kUsage[] =
    "Usage: %s [--settings FILE] [--headless] [--verbose]\n"
    "       %s [--settings FILE] --trust-browsers | --untrust-browsers\n"
    "Serves the local HTTPS bridge on 127.0.0.1 (basePort, or the next two ports).\n"
    "With a display it shows its icon in the notification area.\n"
    "\n"
    "  --settings FILE  read the settings from FILE instead of %s beside the program\n"
    "                   (then the user's own ~/.config/nuvarel/ZovaPavonet.conf)\n"
    "  --headless       no icon, menu or windows, also where a display is present\n"
    "  --verbose        copy the whole agent log to standard error, not only start-up\n"
    "                   and errors (it shows results such as signed or decrypted data)\n"
    "  --trust-browsers    make Chromium and other NSS browsers trust the agent's\n"
    "                      certificate (~/.pki/nssdb) and write Firefox's exceptions, then end\n"
    "  --untrust-browsers  take both out again, then end\n"
    "  --help           show this text\n"
    "\n"
    "SIGINT or SIGTERM ends the agent; SIGHUP restarts it.\n";

struct CommandLine {
  std::optional<std::string> settingsFile;
  bool verbose = false;
  bool headless = false;
  enum class Trust { none, trust, untrust } trust = Trust::none;
  bool help = false;
};

std::optional<CommandLine> parseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--verbose") {
      line.verbose = true;
    } else if (argument == "--headless") {
      line.headless = true;
    } else if (argument == "--trust-browsers") {
      line.trust = CommandLine::Trust::trust;
    } else if (argument == "--untrust-browsers") {
      line.trust = CommandLine::Trust::untrust;
    } else if (argument == "--settings" && i + 1 < argc) {
      line.settingsFile = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return line;
}

// The settings file in use: the one named on the command line, else the default beside the
// program (which need not exist).
std::string settingsPath(const CommandLine& line, const std::string& agentDirectory) {
  return line.settingsFile.value_or(agentDirectory + "/" + kSettingsFileName);
}

void reportUnknownKeys(const std::string& path, const std::vector<std::string>& unknownKeys) {
  for (const std::string& key : unknownKeys) {
    std::fprintf(stderr, "ZovaPavonet: %s: unknown setting \"%s\" ignored\n", path.c_str(),
                 key.c_str());
  }
}

// The user's own settings (what the Options dialog keeps) over the agent's. A file that cannot
// be used is reported and left out: the agent still starts with its own settings.
void applyUserSettings(agent::AgentSettings& settings, const std::string& agentDirectory) {
  const std::string path = agent::userSettingsFile();
  const std::optional<std::string> text = platform::readWholeFile(path);
  if (!text) return;
  agent::AgentSettings layered = settings;
  try {
    std::vector<std::string> unknownKeys;
    agent::applyAgentSettings(*text, agentDirectory, layered, unknownKeys);
    reportUnknownKeys(path, unknownKeys);
    settings = std::move(layered);
  } catch (const agent::SettingsError& error) {
    std::fprintf(stderr, "ZovaPavonet: %s: %s (this file is ignored)\n", path.c_str(),
                 error.what());
  }
}

// Settings from the named file, or from the default file when it exists; nullopt after
// telling standard error what is wrong.
std::optional<agent::AgentSettings> loadSettings(const CommandLine& line,
                                                 const std::string& agentDirectory) {
  const std::string path = settingsPath(line, agentDirectory);
  const std::optional<std::string> text = platform::readWholeFile(path);
  if (!text) {
    if (!line.settingsFile) {
      agent::AgentSettings settings;
      applyUserSettings(settings, agentDirectory);
      return settings;
    }
    std::fprintf(stderr, "ZovaPavonet: cannot read the settings file %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return std::nullopt;
  }
  agent::AgentSettings settings;
  try {
    std::vector<std::string> unknownKeys;
    settings = agent::parseAgentSettings(*text, agentDirectory, unknownKeys);
    reportUnknownKeys(path, unknownKeys);
  } catch (const agent::SettingsError& error) {
    std::fprintf(stderr, "ZovaPavonet: %s: %s\n", path.c_str(), error.what());
    return std::nullopt;
  }
  applyUserSettings(settings, agentDirectory);
  return settings;
}

// The bytes of a certificate or key file; empty (after a log line) when it cannot be read,
// so that the TLS set-up reports it.
std::string readKeyMaterial(agent::AgentLog& log, const char* setting, const std::string& path) {
  std::optional<std::string> bytes = platform::readWholeFile(path);
  if (!bytes) {
    log.logErrorText(std::string("Cannot read ") + setting, path);
    return {};
  }
  return std::move(*bytes);
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

// The agent's certificate and key: the files the settings name, or the agent's own pair.
struct KeyMaterial {
  std::string certificateDer;
  std::string privateKeyDer;  // wiped by its user once the TLS context has it
};

// Whether the settings leave the certificate to the agent: they name none, or the pair that
// earlier releases' installed settings named (a settings file kept through an upgrade), which
// the agent moves to its own folder.
bool usesOwnPair(const agent::AgentSettings& settings) {
  const std::string former = agent::formerIdentityFolder() + "/";
  return settings.certificateFile.empty() ||
         (settings.certificateFile == former + agent::kOwnCertificateName &&
          settings.privateKeyFile == former + agent::kOwnPrivateKeyName);
}

// The agent's own pair, moved or made as needed. Throws std::runtime_error when it cannot be.
agent::OwnIdentity loadOwnPair() {
  return agent::loadOwnIdentity(platform::userStateDirectory(), agent::formerIdentityFolder());
}

// The Firefox lines of a certificate the agent no longer has, taken out of every profile.
void removeReplacedCertificate(agent::AgentLog& log, std::string_view certificateDer) {
  const std::string home = homeFolder();
  if (home.empty() || certificateDer.empty()) return;
  const std::vector<std::string> fingerprints = {agent::certificateFingerprint(certificateDer)};
  for (const auto& change : agent::removeFirefoxOverrides(fingerprints, home)) {
    log.logInfo("Firefox exceptions of the former certificate removed",
                std::string_view(change.file));
  }
  try {
    agent::forgetFingerprints(agent::trustRecordFile(), fingerprints);
  } catch (const std::exception&) {
  }
}

// Logs where the agent's own pair came from; a new one also needs the NSS browsers' trust
// again, which the agent never gives by itself, so the user is told (standard error too).
void reportOwnPair(agent::AgentLog& log, const agent::OwnIdentity& own) {
  using Change = agent::OwnIdentity::Change;
  switch (own.change) {
    case Change::none:
      log.logInfo("Agent certificate", std::string_view(own.certificateFile));
      return;
    case Change::moved:
      log.logInfo("Agent certificate moved from " + own.movedFrom,
                  std::string_view(own.certificateFile));
      return;
    case Change::made:
      log.logInfo("New agent certificate", std::string_view(own.certificateFile));
      log.logNotice(
          "Chromium and other browsers that read ~/.pki/nssdb trust the new certificate once "
          "the agent ran with --trust-browsers (Firefox gets its exceptions now)");
      return;
    case Change::remade:
      log.logErrorText("Agent certificate made anew, the former one was unusable", own.reason);
      log.logInfo("New agent certificate", std::string_view(own.certificateFile));
      log.logNotice(
          "The agent's certificate is new: Chromium and other browsers that read ~/.pki/nssdb "
          "need the agent's --trust-browsers again (Firefox gets its exceptions now)");
      removeReplacedCertificate(log, own.replacedCertificateDer);
      return;
  }
}

// What the listener serves with. A file the settings name that cannot be read leaves its
// bytes empty (logged), so that the TLS set-up fails; the agent's own pair is made instead.
KeyMaterial loadKeyMaterial(agent::AgentLog& log, const agent::AgentSettings& settings) {
  KeyMaterial material;
  if (!usesOwnPair(settings)) {
    material.certificateDer = readKeyMaterial(log, "certificateFile", settings.certificateFile);
    material.privateKeyDer = readKeyMaterial(log, "privateKeyFile", settings.privateKeyFile);
    return material;
  }
  try {
    agent::OwnIdentity own = loadOwnPair();
    reportOwnPair(log, own);
    material.certificateDer = own.certificateDer;
    material.privateKeyDer = std::move(own.privateKeyDer);
  } catch (const std::exception& error) {
    log.logErrorText("Cannot make the agent's own certificate", error.what());
  }
  return material;
}

// The signals that end or restart the agent.
constexpr int kStopAndRestartSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocked from the moment the loop has ended until the next image's watches are set (a
// restart keeps the mask across execv): one that comes in between waits for them, instead of
// ending the process where it stands with the default action.
void setStopAndRestartSignalsBlocked(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kStopAndRestartSignals) sigaddset(&set, number);
  sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// The agent's loop and the signals that end it. The signals are watched from the start of
// start-up: one that comes before the loop runs waits for it, so that the agent still ends
// (or restarts) through its cleanup instead of being ended where it stands. A stop or restart
// also answers every open dialog as cancelled (a component's, whose nested loop would hold the
// agent until the user closed it), and keeps doing so for dialogs shown after it.
class AgentLoop {
 public:
  AgentLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {
    for (std::size_t i = 0; i < std::size(kStopAndRestartSignals); ++i) {
      watches_[i] = {this, kStopAndRestartSignals[i], 0};
      watches_[i].source = g_unix_signal_add(watches_[i].number, onSignal, &watches_[i]);
    }
    setStopAndRestartSignalsBlocked(false);
  }
  ~AgentLoop() {
    if (dialogCanceller_) g_source_remove(dialogCanceller_);
    for (const Watch& watch : watches_) g_source_remove(watch.source);
    g_main_loop_unref(loop_);
  }
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // Until a signal ends it; the stop and restart signals are blocked from then on.
  void run() {
    g_main_loop_run(loop_);
    setStopAndRestartSignalsBlocked(true);
  }
  // Ends the loop, answering every open dialog as cancelled (also those shown afterwards) so
  // that their nested loops return; with `restart`, a new instance follows.
  void stop(bool restart) {
    platform::ui::cancelOpenDialogs();
    if (!dialogCanceller_) {
      dialogCanceller_ = g_timeout_add(kDialogCancelPeriodMs, onDialogCancelTimer, nullptr);
    }
    restartRequested_ = restartRequested_ || restart;
    g_main_loop_quit(loop_);
  }
  // True once SIGHUP (or the desktop's Restart) asked for a new instance.
  bool restartRequested() const { return restartRequested_; }
  // Where the signal that ends the loop is logged; none until set.
  void setLog(agent::AgentLog* log) { log_ = log; }

 private:
  static constexpr guint kDialogCancelPeriodMs = 100;

  struct Watch {
    AgentLoop* loop;
    int number;
    guint source;
  };

  static gboolean onSignal(gpointer data) {
    const auto* watch = static_cast<const Watch*>(data);
    watch->loop->end(watch->number);
    return G_SOURCE_CONTINUE;
  }
  static gboolean onDialogCancelTimer(gpointer) {
    platform::ui::cancelOpenDialogs();
    return G_SOURCE_CONTINUE;
  }

  void end(int number) {
    const bool restart = number == SIGHUP;
    if (log_) {
      log_->logNotice(std::string("SIG") + sigabbrev_np(number) +
                      (restart ? " received, the agent restarts" : " received, the agent ends"));
    }
    stop(restart);
  }

  GMainLoop* loop_;
  bool restartRequested_ = false;
  agent::AgentLog* log_ = nullptr;
  Watch watches_[std::size(kStopAndRestartSignals)];
  guint dialogCanceller_ = 0;
};

struct SweepContext {
  agent::ComponentSessionTable* sessions;
  agent::AgentLog* log;
};

gboolean onSweepTimer(gpointer data) {
  auto* context = static_cast<SweepContext*>(data);
  try {
    context->sessions->sweepIdleSessions();
  } catch (const std::exception& error) {
    context->log->logError(error.what());
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

// --- The desktop side: chosen at start, reached again by a second start. ---

constexpr char kShowLogRequest[] = "show-log";
constexpr char kShownAnswer[] = "shown";
constexpr char kHeadlessAnswer[] = "headless";

std::string instanceSocketPath() {
  return platform::userRuntimeDirectory() + "/" + platform::executableName() + ".socket";
}

// A second start: asks the running instance to show its log window and says why this one
// ends. Returns the exit status.
int reportRunningInstance() {
  const std::optional<std::string> answer =
      agent::InstanceChannel::ask(instanceSocketPath(), kShowLogRequest);
  const char* what = !answer                   ? ""
                     : *answer == kShownAnswer ? "; its log window is shown"
                                               : "; it runs without windows (SIGTERM ends it)";
  std::fprintf(stderr, "ZovaPavonet: already running%s\n", what);
  return 1;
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

// --- Browser trust: Firefox's exceptions at every start, the NSS database on request. ---

// Notes the certificate as one the agent gave Firefox exceptions for; false when the record
// cannot be kept.
bool recordExceptions(std::string_view certificateDer) {
  try {
    return agent::recordFingerprint(agent::trustRecordFile(),
                                    agent::certificateFingerprint(certificateDer));
  } catch (const std::exception&) {
    return false;
  }
}

// Firefox's exceptions for the agent's certificate; each file written is logged.
void installBrowserExceptions(agent::AgentLog& log, std::string_view certificateDer,
                              std::uint16_t basePort) {
  const std::string home = homeFolder();
  if (home.empty() || certificateDer.empty()) return;
  try {
    const auto changes = agent::installFirefoxOverrides(certificateDer, basePort, home);
    if (!changes.empty() && !recordExceptions(certificateDer)) {
      log.logError("Cannot note the certificate for --untrust-browsers");
    }
    for (const auto& change : changes) {
      log.logInfo(change.created ? "Firefox exceptions written" : "Firefox exceptions added",
                  std::string_view(change.file));
    }
  } catch (const std::exception& error) {
    log.logErrorText("Firefox exceptions not written", error.what());
  }
}

// --trust-browsers and --untrust-browsers: does it, says what it did, returns the status.
int changeBrowserTrust(const CommandLine& line) {
  const std::string agentDirectory = platform::executableDirectory();
  const std::optional<agent::AgentSettings> settings = loadSettings(line, agentDirectory);
  if (!settings) return 1;
  const std::string home = homeFolder();
  if (home.empty()) {
    std::fprintf(stderr, "ZovaPavonet: HOME is not set\n");
    return 1;
  }
  std::string certificateFile = settings->certificateFile;
  std::optional<std::string> der;
  try {
    if (usesOwnPair(*settings)) {
      agent::OwnIdentity own = loadOwnPair();
      OPENSSL_cleanse(own.privateKeyDer.data(), own.privateKeyDer.size());
      certificateFile = own.certificateFile;
      der = own.certificateDer;
      if (own.change == agent::OwnIdentity::Change::moved) {
        std::printf("Moved the agent's certificate to %s\n", certificateFile.c_str());
      } else if (own.change != agent::OwnIdentity::Change::none) {
        // An agent that runs already serves the pair it read at its start.
        std::printf(
            "Made the agent's certificate %s (an agent that runs now serves it once "
            "restarted)\n",
            certificateFile.c_str());
      }
    } else {
      der = platform::readWholeFile(certificateFile);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    return 1;
  }
  if (!der) {
    std::fprintf(stderr, "ZovaPavonet: cannot read the certificate %s\n", certificateFile.c_str());
    return 1;
  }
  const bool trust = line.trust == CommandLine::Trust::trust;
  try {
    if (trust) {
      const std::string database = agent::trustInNssDatabase(certificateFile, *der, home);
      std::printf("Trusted the agent's certificate in %s as \"%s\"\n", database.c_str(),
                  agent::nssNickname(*der).c_str());
    } else {
      const int removed = agent::untrustInNssDatabase(home);
      std::printf("Removed %d certificate(s) of the agent (\"%s ...\") from %s/.pki/nssdb\n",
                  removed, agent::kNssNickname, home.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    return 1;
  }
  const bool profiles = !agent::firefoxProfiles(home).empty();
  std::vector<agent::OverrideChange> changes;
  if (trust) {
    changes = agent::installFirefoxOverrides(*der, settings->basePort, home);
    if (!changes.empty()) recordExceptions(*der);
  } else {
    // Every certificate the agent ever gave exceptions for, and the one it has now.
    std::string record;
    std::vector<std::string> fingerprints;
    try {
      record = agent::trustRecordFile();
      fingerprints = agent::recordedFingerprints(record);
    } catch (const std::exception&) {
    }
    fingerprints.push_back(agent::certificateFingerprint(*der));
    changes = agent::removeFirefoxOverrides(fingerprints, home);
    if (!record.empty()) agent::forgetFingerprints(record, fingerprints);
  }
  for (const auto& change : changes) {
    std::printf("%s %s\n",
                !trust           ? "Removed the Firefox exceptions from"
                : change.created ? "Wrote the Firefox exceptions to"
                                 : "Added the missing Firefox exceptions to",
                change.file.c_str());
  }
  if (!profiles) {
    std::printf(trust ? "No Firefox profile found: a profile made later gets the exceptions from "
                        "the running agent, or at its next start\n"
                      : "No Firefox profile found\n");
  } else if (changes.empty()) {
    std::printf(trust ? "Every Firefox profile already has the exceptions\n"
                      : "No Firefox profile had the exceptions\n");
  }
  return 0;
}

// How serving ended, beyond the exit status.
struct ServeEnd {
  bool restart = false;  // SIGHUP or the desktop's Restart asked for a new instance
  // A session's load, call or unload did not end in time: its thread still runs in its
  // library, so the process must end without exit handlers (which would unload or finalise
  // under it).
  bool callsLeftRunning = false;
};

// Serves until a signal ends the loop. Returns the exit status. Everything the agent holds is
// released before it returns, but for the libraries of calls left running (`end`).
// Throws when the runtime directory or the lock file cannot be used.
int serve(const CommandLine& line, ServeEnd& end) {
  AgentLoop loop;
  const std::string agentDirectory = platform::executableDirectory();
  std::optional<agent::SingleInstanceLock> lock = agent::SingleInstanceLock::acquire(
      platform::userRuntimeDirectory() + "/" + platform::executableName() + ".lock");
  if (!lock) return reportRunningInstance();
  const std::string tempDirectory = platform::privateTempDirectory();
  agent::purgeStaleCopies(tempDirectory);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  const std::optional<agent::AgentSettings> settings = loadSettings(line, agentDirectory);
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
  KeyMaterial keys = loadKeyMaterial(log, *settings);
  const std::string& certificateDer = keys.certificateDer;
  std::string& privateKeyDer = keys.privateKeyDer;
  installBrowserExceptions(log, certificateDer, settings->basePort);
  // Profiles made while the agent runs get theirs too.
  const agent::FirefoxProfileWatch profileWatch(
      homeFolder(), [&] { installBrowserExceptions(log, certificateDer, settings->basePort); });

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
                                   agent::userSettingsFile(),
                                   [&loop](bool restart) { loop.stop(restart); }});
  }
  const agent::InstanceChannel channel(instanceSocketPath(), [&](std::string_view request) {
    if (request != kShowLogRequest) return std::string("unknown request");
    if (!desktop) return std::string(kHeadlessAnswer);
    desktop->run(agent::TrayCommand::showLog);
    return std::string(kShownAnswer);
  });

  SweepContext sweep{&sessions, &log};
  const guint sweepTimer = g_timeout_add(kSweepPeriodMs, onSweepTimer, &sweep);
  loop.run();
  g_source_remove(sweepTimer);

  // The answers of calls that end now still go out: the listener closes afterwards.
  end.callsLeftRunning = !sessions.finishCalls(kCallsEndMs);
  if (end.callsLeftRunning) {
    log.logNotice("A component call did not end in time; the agent ends without it");
  }
  listener.stopTlsListener();
  end.restart = loop.restartRequested();
  loop.setLog(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<CommandLine> line = parseCommandLine(argc, argv);
  if (!line || line->help) {
    std::fprintf(line ? stdout : stderr, kUsage, argv[0], argv[0], kSettingsFileName);
    return line ? 0 : 2;
  }
  // A peer that is gone makes a write fail instead of ending the agent.
  std::signal(SIGPIPE, SIG_IGN);

  if (line->trust != CommandLine::Trust::none) return changeBrowserTrust(*line);

  ServeEnd end;
  int status = 1;
  std::string executable;
  try {
    // Taken now: once the program file is replaced (a rebuild, an update), the running
    // image's own link names a deleted file, and a restart starts what is at this path.
    executable = platform::executableDirectory() + "/" + platform::executableName();
    status = serve(*line, end);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    return 1;
  }
  if (!end.restart) {
    if (!end.callsLeftRunning) return status;
    std::fflush(nullptr);
    _exit(status);
  }

  // The session table, the listener and the lock are gone: the new image starts afresh.
  execv(executable.c_str(), argv);
  std::fprintf(stderr, "ZovaPavonet: cannot restart %s: %s\n", executable.c_str(),
               std::strerror(errno));
  return 1;
}
