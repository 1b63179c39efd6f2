#include "agent/bridge/component_session_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

#include "agent/bridge/component_dispatch.h"
#include "agent/bridge/decimal_number.h"
#include "agent/bridge/private_copy.h"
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

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Marks a session as inside a call for the guard's lifetime.
class BusyGuard {
 public:
  explicit BusyGuard(ComponentSession& session) : session_(session) { session_.busy = true; }
  ~BusyGuard() { session_.busy = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  ComponentSession& session_;
};

}  // namespace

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

// Unloads what is still loaded and deletes its copy, so that a clean exit leaves nothing for
// the next start to purge.
ComponentSessionTable::~ComponentSessionTable() {
  for (const auto& session : sessions_) {
    if (!session->module) continue;
    session->module.close();
    ::unlink(session->loadedPath.c_str());
  }
}

BridgeAnswer ComponentSessionTable::openComponentSession(const BridgeRequest& request) {
  try {
    return openSession(request.methodValue.narrowView(), request.origin);
  } catch (const std::exception& e) {
    log_.logErrorText("InitDLL failed", e.what());
    return {-1, kCannotLoad};
  }
}

BridgeAnswer ComponentSessionTable::executeComponentFunction(const char* tokenText,
                                                             const BridgeRequest& request) {
  try {
    return executeFunction(tokenText, request);
  } catch (const std::exception& e) {
    log_.logErrorText("ExecMethod failed", e.what());
    return {-1, ""};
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

BridgeAnswer ComponentSessionTable::executeFunction(const char* tokenText,
                                                    const BridgeRequest& request) {
  const std::int32_t token = tokenText ? readDecimal(tokenText) : 0;
  if (token == 0) {
    log_.logError(kNoToken);
    return {-1, kNoToken};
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
    return {-1, kUnknownToken, true};
  }
  const std::uint32_t now = ticks_();
  if (hasExpired(*session, now) || !session->module) {
    log_.logErrorText(kTokenTimedOut, tokenText);
    return {-1, kTokenTimedOut};
  }
  if (session->busy) {
    log_.logError(kBusy);
    return {-1, kBusy};
  }
  session->lastUseTick = now;
  const BusyGuard guard(*session);
  return callTable(request, *session);
}

BridgeAnswer ComponentSessionTable::callTable(const BridgeRequest& request,
                                              ComponentSession& session) {
  switch (session.kind) {
    case ComponentKind::Pkcs11:
      return callPkcs11Function(request, session, log_);
    case ComponentKind::CardLibrary:
      return callCardLibraryFunction(request, session, log_);
    case ComponentKind::Capi:
      break;
  }
  return callCapiFunction(request, session, log_);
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

// The record stays, without its library: a later call with its token is told it timed out.
void ComponentSessionTable::endSession(ComponentSession& session) {
  session.module.close();
  ::unlink(session.loadedPath.c_str());
  session.copyLock.reset();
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
