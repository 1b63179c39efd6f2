#include "agent/bridge/component_session_table.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "agent/bridge/component_dispatch.h"
#include "agent/bridge/decimal_number.h"
#include "agent/bridge/export_binding.h"
#include "agent/bridge/private_copy.h"
#include "agent/bridge/token_module_rules.h"
#include "platform/random.h"

namespace agent {
namespace {

constexpr char kUnableToLoad[] = "Unable to load the specified DLL file";
constexpr char kCannotLoad[] = "Can't load specified DLL file";
constexpr char kNoToken[] = "Can't run without specified DllToken";
constexpr char kUnknownToken[] = "Can't find specified DllToken, stop execute, DllToken";
constexpr char kTokenTimedOut[] = "DllToken timeout, stop execute, DllToken";
constexpr char kBusy[] = "Component busy, try again later";
constexpr char kOriginRefused[] = "Origin not allowed";
constexpr char kTooManySessions[] = "Too many sessions, try again later";
constexpr char kNoOrigin[] = "(none)";
// How long the loop waits for a call it has just handed over before going back to its poll.
constexpr std::chrono::microseconds kQuickCall{250};

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Unloads the library (if still loaded) and deletes its copy.
void closeCopy(ComponentSession& session) {
  session.module.close();
  ::unlink(session.loadedPath.c_str());
  session.copyLock.reset();
}

}  // namespace

// One "ExecMethod" request from its admission to its answer.
struct ComponentSessionTable::Call {
  ComponentSession* session = nullptr;
  std::string function;
  BridgeRequest request;
  PreparedCall prepared;
  AnswerSink answer;
  bool gated = false;  // holds the token gate while it runs
  // Set when a failed module initialisation may be mended by freeing an idle holder: the
  // session's GetErrorCode, read right after a GetCardStatus that fails.
  void* errorCodeEntry = nullptr;
  // The export that describes the token a successful GetCardStatus chose, when it has one.
  void* tokenInUseEntry = nullptr;
  // Filled in on the session's thread.
  BridgeAnswer result;
  std::string errorCode;
  std::optional<std::string> tokenInUse;
  std::string failure;
};

ComponentSessionTable::ComponentSessionTable(AgentLog& log, std::string agentDirectory,
                                             std::string tempDirectory,
                                             const ValidationPrefix& validationPrefix,
                                             TickSource ticks)
    : log_(log),
      agentDirectory_(std::move(agentDirectory)),
      tempDirectory_(std::move(tempDirectory)),
      ticks_(std::move(ticks)) {
  catalog_.setValidationPrefix(validationPrefix);
}

// Unloads what is still loaded, each library on its own session's thread, and deletes its
// copy, so that a clean exit leaves nothing for the next start to purge. A library whose call
// did not return (finishCalls) stays loaded for that call: only its copy goes.
ComponentSessionTable::~ComponentSessionTable() {
  for (const auto& session : sessions_) {
    if (!session->module) continue;
    if (session->busy && session->worker) {
      SessionWorker::abandon(std::move(session->worker));
      [[maybe_unused]] auto* const keptForTheCall =
          new platform::SharedLibrary(std::move(session->module));
      ::unlink(session->loadedPath.c_str());
      continue;
    }
    if (session->worker) {
      session->worker->run([&module = session->module] { module.close(); }, {});
      session->worker.reset();
    }
    closeCopy(*session);
  }
}

BridgeAnswer ComponentSessionTable::openComponentSession(const BridgeRequest& request) {
  if (stopping_) {
    log_.logError(kBusy);
    return {-1, kBusy};
  }
  try {
    return openSession(request.methodValue.narrowView(), request.origin);
  } catch (const std::exception& e) {
    log_.logErrorText("InitDLL failed", e.what());
    return {-1, kCannotLoad};
  }
}

void ComponentSessionTable::executeComponentFunction(const char* tokenText, BridgeRequest request,
                                                     AnswerSink answer) {
  try {
    executeFunction(tokenText, request, answer);
  } catch (const std::exception& e) {
    log_.logErrorText("ExecMethod failed", e.what());
    if (answer) answer({-1, ""});
  }
}

BridgeAnswer ComponentSessionTable::openSession(std::string_view name,
                                                const std::optional<std::string>& origin) {
  const std::string_view originText = origin ? std::string_view(*origin) : kNoOrigin;
  log_.logInfo("InitDLL Origin", originText);
  if (originPolicy_ && !originPolicy_->admits(origin)) {
    log_.logErrorText(kOriginRefused, originText);
    return {-1, kOriginRefused};
  }
  if (!makeRoomForSession(origin)) {
    log_.logErrorText(kTooManySessions, originText);
    return {-1, kTooManySessions};
  }
  if (!catalog_.loadCatalog(agentDirectory_ + "/" + kCatalogFileName)) {
    log_.logError("load Pavonet.ini fialure!");
    if (!catalog_.loadRefusal().empty())
      log_.logErrorText("Settings file ignored", catalog_.loadRefusal());
    return {-1, kUnableToLoad};
  }
  const int index = catalog_.validateCatalog() ? catalog_.findCatalogEntry(name) : -1;
  if (index < 0) {
    log_.logErrorText("validate DLL fialure!", name);
    return {-1, kUnableToLoad};
  }
  // The listed file, not the name as requested: on this platform a name that differs only in
  // letter case would be another, unchecked file.
  const auto entry = static_cast<std::size_t>(index);
  const std::string source = catalog_.entryPath(entry);
  if (!fileExists(source)) return {-1, kUnableToLoad};

  auto session = std::make_unique<ComponentSession>();
  session->kind = componentKindFor(name);
  session->origin = origin;
  log_.logInfo("trying to load DLL pathname", std::string_view(agentDirectory_));
  PrivateCopy copy = createPrivateCopy(source, tempDirectory_);
  if (copy.path.empty()) return {-1, kCannotLoad};
  session->loadedPath = std::move(copy.path);
  session->copyLock = std::move(copy.lock);
  // The copy is what gets loaded, so the copy is what must match the allow-list: a listed
  // file replaced after the check above is refused here.
  if (!catalog_.matchesEntry(entry, session->loadedPath)) {
    ::unlink(session->loadedPath.c_str());
    log_.logErrorText("validate DLL fialure!", name);
    return {-1, kUnableToLoad};
  }

  session->module = platform::SharedLibrary::open(session->loadedPath);
  if (session->module) {
    session->token = newToken();
    session->lastUseTick = ticks_();
    session->timeoutMinutes = sessionTimeoutMinutes_;
  } else {
    ::unlink(session->loadedPath.c_str());
    session->copyLock.reset();
  }
  const std::int32_t token = session->token;
  sessions_.push_back(std::move(session));
  if (token == 0) return {-1, kCannotLoad};
  return {0, std::to_string(token)};
}

void ComponentSessionTable::executeFunction(const char* tokenText, BridgeRequest& request,
                                            AnswerSink& answer) {
  const auto refuse = [&answer](BridgeAnswer refusal) { std::exchange(answer, nullptr)(refusal); };
  const std::int32_t token = tokenText ? readDecimal(tokenText) : 0;
  if (token == 0) {
    log_.logError(kNoToken);
    return refuse({-1, kNoToken});
  }
  ComponentSession* session = nullptr;
  for (const auto& candidate : sessions_) {
    if (candidate->token == token) {
      session = candidate.get();
      break;
    }
  }
  // A session answers only the origin that opened it; to any other its token is unknown, so
  // that the answer tells a guesser nothing.
  if (!session || session->origin != request.origin) {
    log_.logErrorText(kUnknownToken, tokenText);
    return refuse({-1, kUnknownToken, true});
  }
  const std::uint32_t now = ticks_();
  if (hasExpired(*session, now) || !session->module) {
    log_.logErrorText(kTokenTimedOut, tokenText);
    return refuse({-1, kTokenTimedOut});
  }
  if (session->busy || stopping_) {
    log_.logError(kBusy);
    return refuse({-1, kBusy});
  }
  session->lastUseTick = now;
  PreparedCall prepared = prepareComponentCall(request, *session, log_);
  if (prepared.refusal) {
    logCallResult(*prepared.refusal, log_);
    return refuse(*prepared.refusal);
  }

  auto call = std::make_shared<Call>();
  call->session = session;
  call->function = request.methodValue.narrowView();
  call->request = std::move(request);
  call->prepared = prepared;
  call->answer = std::exchange(answer, nullptr);
  call->gated = entersTokenModule(*session, call->function);
  if (session->kind == ComponentKind::Pkcs11 && call->function == kTakesTokenModule) {
    call->tokenInUseEntry = bindExport(session->module, kDescribesTokenInUse, 0);
    if (tokenIdleSeconds_ > 0 && anotherHoldsTokenModule(*session)) {
      call->errorCodeEntry = bindExport(session->module, kReadsErrorCode, 0);
    }
  }
  session->busy = true;
  admit(call);
}

void ComponentSessionTable::admit(const CallPointer& call) {
  if (!call->gated) return run(call);
  if (tokenGateTaken_) {
    tokenGateQueue_.push_back(call);
    return;
  }
  tokenGateTaken_ = true;
  run(call);
}

void ComponentSessionTable::run(const CallPointer& call) {
  ComponentSession& session = *call->session;
  try {
    if (!session.worker) session.worker = std::make_unique<SessionWorker>();
  } catch (const std::exception& e) {
    log_.logErrorText("ExecMethod failed", e.what());
    call->result = {-1, ""};
    return complete(call);
  }
  session.worker->run(
      [call] {
        try {
          call->result = makePreparedCall(call->prepared, call->request);
          const bool tookModule = call->result.code == 0 && call->result.text == "0";
          if (call->errorCodeEntry && !tookModule) {
            call->errorCode =
                callThroughShape(CallShape::None_Number, call->errorCodeEntry, BridgeRequest{});
          }
          if (call->tokenInUseEntry && tookModule) {
            call->tokenInUse =
                callThroughShape(CallShape::None_Text, call->tokenInUseEntry, BridgeRequest{});
          }
        } catch (const std::exception& e) {
          call->result = {-1, ""};
          call->failure = e.what();
        }
      },
      [this, call] {
        try {
          finish(call);
        } catch (const std::exception& e) {
          log_.logErrorText("ExecMethod failed", e.what());
        }
      });
  session.worker->completeIfQuick(kQuickCall);
}

void ComponentSessionTable::finish(const CallPointer& call) {
  if (!call->failure.empty()) log_.logErrorText("ExecMethod failed", call->failure);
  if (call->tokenInUse) log_.logInfo("Token in use", std::string_view(*call->tokenInUse));
  noteTokenModuleUse(*call->session, call->function, call->result.text);
  if (call->errorCode == kModuleInUseCode && !stopping_ && freeIdleTokenHolders(call)) return;
  complete(call);
}

// State first, the answer last: writing it may bring the connection's next request at once.
void ComponentSessionTable::complete(const CallPointer& call) {
  ComponentSession& session = *call->session;
  session.busy = false;
  session.lastUseTick = ticks_();
  logCallResult(call->result, log_);
  if (call->gated) openTokenGate();
  std::exchange(call->answer, nullptr)(call->result);
}

void ComponentSessionTable::openTokenGate() {
  tokenGateTaken_ = false;
  if (tokenGateQueue_.empty()) return;
  const CallPointer next = std::move(tokenGateQueue_.front());
  tokenGateQueue_.pop_front();
  tokenGateTaken_ = true;
  run(next);
}

bool ComponentSessionTable::anotherHoldsTokenModule(const ComponentSession& session) const {
  for (const auto& other : sessions_) {
    if (other.get() != &session && other->holdsTokenModule && other->module) return true;
  }
  return false;
}

// Logs out, each on its own thread, the sessions that hold a module and have made no call for
// tokenIdleSeconds, then runs the call again. False when none is that idle. The call keeps the
// token gate meanwhile, so that no other module call comes between.
bool ComponentSessionTable::freeIdleTokenHolders(const CallPointer& call) {
  const std::uint32_t now = ticks_();
  const auto idleLimit = std::uint64_t{static_cast<std::uint32_t>(tokenIdleSeconds_)} * 1000;
  std::vector<ComponentSession*> holders;
  for (const auto& other : sessions_) {
    if (other.get() == call->session || !other->holdsTokenModule || !other->module || other->busy ||
        now - other->lastUseTick < idleLimit) {
      continue;
    }
    holders.push_back(other.get());
  }
  if (holders.empty()) return false;

  call->errorCodeEntry = nullptr;
  call->errorCode.clear();
  const auto outstanding = std::make_shared<std::size_t>(holders.size());
  for (ComponentSession* holder : holders) {
    if (!holder->worker) holder->worker = std::make_unique<SessionWorker>();
    void* logout = bindExport(holder->module, kReleasesTokenModule, 0);
    const std::uint32_t idleSeconds = (now - holder->lastUseTick) / 1000;
    holder->busy = true;
    holder->worker->run(
        [logout] {
          if (logout) callThroughShape(CallShape::None_Number, logout, BridgeRequest{});
        },
        [this, holder, call, outstanding, idleSeconds] {
          holder->busy = false;
          holder->holdsTokenModule = false;
          char line[160];
          std::snprintf(line, sizeof line,
                        "Pavonet(%d) made no call for %u s: logged out to free its token for "
                        "Pavonet(%d)",
                        holder->token, idleSeconds, call->session->token);
          log_.logNotice(line);
          if (--*outstanding == 0) run(call);
        });
  }
  return true;
}

void ComponentSessionTable::sweepIdleSessions() {
  const std::uint32_t now = ticks_();
  for (const auto& session : sessions_) {
    // A session inside a call is running code of its library: it is never unloaded then.
    if (!session->module || session->busy || !hasExpired(*session, now)) continue;
    endSession(*session);
    char label[64];
    std::snprintf(label, sizeof label, "Pavonet(%d) service timeout and terminated",
                  session->token);
    log_.logNumber(label, session->token);
  }
}

// The library goes on the thread its calls ran on: its exit handlers may finalise a PKCS#11
// module. The session has no library from now on, and counts as busy until it is closed.
void ComponentSessionTable::endSession(ComponentSession& session) {
  session.holdsTokenModule = false;
  if (!session.worker) return closeCopy(session);
  session.busy = true;
  const auto closing = std::make_shared<platform::SharedLibrary>(std::move(session.module));
  session.worker->run([closing] { closing->close(); },
                      [&session] {
                        session.worker.reset();
                        closeCopy(session);
                        session.busy = false;
                      });
}

bool ComponentSessionTable::callsUnderWay() const {
  for (const auto& session : sessions_) {
    if (session->busy) return true;
  }
  return false;
}

bool ComponentSessionTable::finishCalls(unsigned milliseconds) {
  stopping_ = true;
  while (!tokenGateQueue_.empty()) {
    const CallPointer waiting = std::move(tokenGateQueue_.front());
    tokenGateQueue_.pop_front();
    waiting->session->busy = false;
    log_.logError(kBusy);
    std::exchange(waiting->answer, nullptr)({-1, kBusy});
  }
  // Held by this thread throughout: a component's dialog asked for meanwhile is shown here,
  // on the loop, never on the thread of the call that asks for it.
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  bool expired = false;
  GSource* timer = g_timeout_source_new(milliseconds);
  g_source_set_callback(
      timer,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (callsUnderWay() && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_release(context);
  return !callsUnderWay();
}

void ComponentSessionTable::applySessionTimeout(std::int32_t minutes) {
  if (minutes <= 0) return;
  const std::uint32_t now = ticks_();
  for (const auto& session : sessions_) {
    if (!session->module || hasExpired(*session, now)) continue;
    session->lastUseTick = now;
    session->timeoutMinutes = minutes;
  }
}

// At the bound, the origin holding the most sessions gives up its longest-idle one, so that
// no page can keep others out by holding many; the newcomer's own origin never does.
bool ComponentSessionTable::makeRoomForSession(const std::optional<std::string>& origin) {
  std::map<std::optional<std::string>, std::size_t> held;
  std::size_t live = 0;
  for (const auto& session : sessions_) {
    if (!session->module) continue;
    ++live;
    ++held[session->origin];
  }
  if (held[origin] >= kMaxSessionsPerOrigin) return false;
  if (live < maxSessions_) return true;

  std::size_t most = 0;
  for (const auto& [holder, count] : held) most = std::max(most, count);
  if (held[origin] == most) return false;
  const std::uint32_t now = ticks_();
  ComponentSession* idlest = nullptr;
  for (const auto& session : sessions_) {
    if (!session->module || session->busy || held[session->origin] != most) continue;
    if (!idlest || now - session->lastUseTick > now - idlest->lastUseTick) idlest = session.get();
  }
  if (!idlest) return false;
  endSession(*idlest);
  char label[64];
  std::snprintf(label, sizeof label, "Pavonet(%d) ended to make room for a session", idlest->token);
  log_.logNumber(label, idlest->token);
  return true;
}

// Idle time is measured as the unsigned difference of ticks, so that the 32-bit counter
// wrapping around does not expire a session early.
bool ComponentSessionTable::hasExpired(const ComponentSession& session, std::uint32_t now) const {
  if (session.timeoutMinutes < 1) return false;
  const std::uint32_t idle = now - session.lastUseTick;
  return idle > std::uint64_t{static_cast<std::uint32_t>(session.timeoutMinutes)} * 60000;
}

// Positive, non-zero, 31 bits, and unique among the records.
std::int32_t ComponentSessionTable::newToken() const {
  for (;;) {
    std::uint32_t bits = 0;
    platform::randomBytes(&bits, sizeof bits);
    const auto token = static_cast<std::int32_t>(bits & 0x7FFFFFFFu);
    if (token == 0) continue;
    bool taken = false;
    for (const auto& session : sessions_) taken = taken || session->token == token;
    if (!taken) return token;
  }
}

}  // namespace agent
