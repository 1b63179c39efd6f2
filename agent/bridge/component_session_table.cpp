#include "agent/bridge/component_session_table.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "agent/bridge/component_dispatch.h"
#include "agent/bridge/decimal_number.h"
#include "agent/bridge/origin_site.h"
#include "agent/bridge/private_copy.h"
#include "agent/bridge/token_module_rules.h"
#include "platform/loop_source.h"
#include "platform/random.h"
#include "platform/text.h"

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
// Where the requests without an Origin header count: no header value holds a line break.
constexpr char kNoOriginSite[] = "\n";
constexpr char kNoCardFound[] = "1";
constexpr char kPfxMode[] = "2";

std::string_view originText(const std::optional<std::string>& origin) {
  return origin ? std::string_view(*origin) : kNoOrigin;
}

// Runs one step of opening a session: it returns the refusal, or takes `answer` on to a
// later step. A step that fails is answered as a library that cannot be loaded.
template <typename Step>
void answerOpening(AgentLog& log, AnswerSink& answer, Step step) {
  BridgeAnswer refusal;
  try {
    refusal = step();
  } catch (const std::exception& e) {
    log.logErrorText("InitDLL failed", e.what());
    refusal = {-1, kCannotLoad};
  }
  if (answer) answer(refusal);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void logTokenLine(AgentLog& log, const char* format, std::int32_t token) {
  char label[96];
  std::snprintf(label, sizeof label, format, token);
  log.logNumber(label, token);
}

// Calls an export of the kind's table by name, without parameters; empty when it is missing.
std::string callByName(const ComponentInstance& instance, std::string_view name) {
  const std::optional<std::size_t> row = functionRow(ComponentKind::Pkcs11, name);
  void* const entry = row ? instance.entry(*row) : nullptr;
  if (!entry) return {};
  return callThroughShape(functionTableFor(ComponentKind::Pkcs11)[*row].shape, entry, {});
}

// The component's own Logout, on the session's thread: its card is given up, and counted free,
// whatever the call answers.
void logOut(ComponentInstance& instance) noexcept {
  try {
    callByName(instance, kReleasesTokenModule);
  } catch (const std::exception&) {
  }
}

}  // namespace

// One "ExecMethod" request from its admission to its answer. The session's thread reads the
// request and what the loop set before posting, and writes the results; the loop reads them
// in the completion.
struct ComponentSessionTable::Call {
  std::shared_ptr<ComponentSession> session;
  std::string function;
  BridgeRequest request;
  PreparedCall prepared;
  // A GetCardStatus: the cards the other sessions hold, passed to the component first.
  bool searchesCard = false;
  std::u16string avoidCards;
  // Read GetErrorCode after a search that finds nothing, to learn whether cards were held.
  bool mayFreeHolders = false;
  bool searchedAgain = false;
  // Filled in on the session's thread.
  BridgeAnswer result;
  bool componentAvoidsCards = false;
  std::optional<std::string> card;
  std::string errorCode;
  std::string failure;
};

ComponentSessionTable::ComponentSessionTable(AgentLog& log, std::string agentDirectory,
                                             std::string tempDirectory,
                                             const ValidationPrefix& validationPrefix,
                                             TickSource ticks)
    : log_(log),
      agentDirectory_(std::move(agentDirectory)),
      tempDirectory_(std::move(tempDirectory)),
      ticks_(std::move(ticks)),
      inbox_(std::make_shared<LoopInbox>()) {
  catalog_.setValidationPrefix(validationPrefix);
}

ComponentSessionTable::~ComponentSessionTable() {
  inbox_->close();
  for (const auto& session : sessions_) {
    if (!session->worker) continue;
    if (session->state == SessionState::Open) {
      session->worker.reset();
    } else {
      SessionWorker::abandon(std::move(session->worker));
      ::unlink(session->copyPath.c_str());
    }
  }
}

void ComponentSessionTable::openComponentSession(const BridgeRequest& request, AnswerSink answer) {
  if (stopping_) {
    log_.logError(kBusy);
    return answer({-1, kBusy});
  }
  answerOpening(log_, answer, [&] {
    return admitSession(std::string(request.methodValue.narrowView()), request.origin, answer);
  });
}

// Takes `answer` while the user is asked about the origin, and goes on once they have.
BridgeAnswer ComponentSessionTable::admitSession(const std::string& name,
                                                 const std::optional<std::string>& origin,
                                                 AnswerSink& answer) {
  log_.logInfo("InitDLL Origin", originText(origin));
  if (!originPolicy_) return openSession(name, origin, answer);
  const auto pending = std::make_shared<AnswerSink>(std::exchange(answer, nullptr));
  try {
    originPolicy_->admits(origin, [this, name, origin, pending](bool admitted) {
      answerOpening(log_, *pending, [&] {
        if (admitted) return openSession(name, origin, *pending);
        log_.logErrorText(kOriginRefused, originText(origin));
        return BridgeAnswer{-1, kOriginRefused};
      });
    });
  } catch (...) {
    answer = std::exchange(*pending, nullptr);  // not taken on: the caller answers the failure
    throw;
  }
  return {};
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

// Takes `answer` once the session's thread has the load in hand; otherwise returns the refusal.
// The origin is admitted.
BridgeAnswer ComponentSessionTable::openSession(std::string_view name,
                                                const std::optional<std::string>& origin,
                                                AnswerSink& answer) {
  const std::string site = origin ? siteOfOrigin(*origin) : kNoOriginSite;
  if (!makeRoomForSession(site)) {
    log_.logErrorText(kTooManySessions, originText(origin));
    return {-1, kTooManySessions};
  }
  if (!catalog_.loadCatalog(agentDirectory_ + "/" + kCatalogFileName)) {
    log_.logError("load Pavonet.ini fialure!");
    if (!catalog_.loadRefusal().empty())
      log_.logErrorText("Settings file ignored", catalog_.loadRefusal());
    return {-1, kUnableToLoad};
  }
  const int index = catalog_.validateCatalog() ? catalog_.findCatalogEntry(name) : -1;
  const auto listed =
      index < 0 ? std::nullopt : catalog_.listedFingerprint(static_cast<std::size_t>(index));
  if (!listed) {
    log_.logErrorText("validate DLL fialure!", name);
    return {-1, kUnableToLoad};
  }
  // The listed file, not the name as requested: on this platform a name that differs only in
  // letter case would be another, unchecked file.
  const std::string source = catalog_.entryPath(static_cast<std::size_t>(index));
  if (!fileExists(source)) return {-1, kUnableToLoad};

  auto session = std::make_shared<ComponentSession>();
  session->kind = componentKindFor(name);
  session->libraryName = name;
  session->origin = origin;
  session->site = site;
  session->token = newToken();
  session->copyPath = makePrivateCopyPath(tempDirectory_);
  session->worker = std::make_unique<SessionWorker>(inbox_, idleThreadTime_);
  log_.logInfo("trying to load DLL pathname", std::string_view(agentDirectory_));

  LoadOrder order{source,
                  session->copyPath,
                  *listed,
                  catalog_.validationPrefix(),
                  session->kind,
                  inbox_,
                  &log_,
                  session->libraryName + " Pavonet(" + std::to_string(session->token) + ")",
                  moduleCallSeconds_};
  const auto outcome = std::make_shared<LoadOutcome>(LoadOutcome::LoadFailed);
  sessions_.push_back(session);
  session->worker->run(
      [order = std::move(order), outcome](ComponentInstance& instance) {
        try {
          *outcome = instance.load(order);
        } catch (const std::exception&) {
          *outcome = LoadOutcome::CopyFailed;
        }
      },
      [this, session, outcome, sink = std::exchange(answer, nullptr)]() mutable {
        try {
          sessionLoaded(session, *outcome, sink);
        } catch (const std::exception& e) {
          log_.logErrorText("InitDLL failed", e.what());
        }
        if (sink) sink({-1, kCannotLoad});
      });
  return {};
}

void ComponentSessionTable::sessionLoaded(const std::shared_ptr<ComponentSession>& session,
                                          LoadOutcome outcome, AnswerSink& answer) {
  switch (outcome) {
    case LoadOutcome::Loaded:
      break;
    case LoadOutcome::CopyChanged:
      log_.logErrorText("validate DLL fialure!", session->libraryName);
      freeSession(session.get());
      return std::exchange(answer, nullptr)({-1, kUnableToLoad});
    case LoadOutcome::CopyFailed:
    case LoadOutcome::LoadFailed:
      freeSession(session.get());
      return std::exchange(answer, nullptr)({-1, kCannotLoad});
  }
  if (stopping_) {
    log_.logError(kBusy);
    endSession(*session, {});
    return std::exchange(answer, nullptr)({-1, kBusy});
  }
  session->state = SessionState::Open;
  session->lastUseTick = ticks_();
  session->timeoutMinutes = sessionTimeoutMinutes_;
  std::exchange(answer, nullptr)({0, std::to_string(session->token)});
}

void ComponentSessionTable::executeFunction(const char* tokenText, BridgeRequest& request,
                                            AnswerSink& answer) {
  const auto refuse = [&answer](BridgeAnswer refusal) { std::exchange(answer, nullptr)(refusal); };
  const std::int32_t token = tokenText ? readDecimal(tokenText) : 0;
  if (token == 0) {
    log_.logError(kNoToken);
    return refuse({-1, kNoToken});
  }
  const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                  [token](const auto& s) { return s->token == token; });
  const std::shared_ptr<ComponentSession> session = found == sessions_.end() ? nullptr : *found;
  const auto endedHere = [&] {
    return std::any_of(ended_.begin(), ended_.end(), [&](const EndedToken& e) {
      return e.token == token && e.origin == request.origin;
    });
  };
  // A session answers only the origin that opened it; to any other its token is unknown, so
  // that the answer tells a guesser nothing. Nor is a token known before its InitDLL answers.
  const bool known =
      session ? session->origin == request.origin && session->state != SessionState::Loading
              : endedHere();
  if (!known) {
    log_.logErrorText(kUnknownToken, tokenText);
    return refuse({-1, kUnknownToken, true});
  }
  const std::uint32_t now = ticks_();
  if (session && isLive(*session) && hasExpired(*session, now)) timeOut(*session);
  if (!session || session->state == SessionState::Closing) {
    log_.logErrorText(kTokenTimedOut, tokenText);
    return refuse({-1, kTokenTimedOut});
  }
  if (session->state == SessionState::Calling || stopping_) {
    log_.logError(kBusy);
    return refuse({-1, kBusy});
  }
  session->lastUseTick = now;
  PreparedCall prepared = prepareComponentCall(request, session->kind, log_);
  if (prepared.refusal) {
    logCallResult(*prepared.refusal, log_);
    return refuse(*prepared.refusal);
  }
  if (prepared.site == CallSite::Getter && answerInPlace(*session, prepared, request, answer)) {
    return;
  }

  auto call = std::make_shared<Call>();
  call->session = session;
  call->function = request.methodValue.narrowView();
  call->request = std::move(request);
  call->prepared = prepared;
  call->searchesCard =
      session->kind == ComponentKind::Pkcs11 && call->function == kTakesTokenModule;
  session->state = SessionState::Calling;
  session->waiting = std::exchange(answer, nullptr);
  run(call);
}

// The session is open, so its thread has no job: the getter runs here unless one was queued
// all the same (then false, and the call takes the thread's way).
bool ComponentSessionTable::answerInPlace(ComponentSession& session, const PreparedCall& prepared,
                                          const BridgeRequest& request, AnswerSink& answer) {
  BridgeAnswer result;
  const bool ran = session.worker->runInPlace(
      [&](ComponentInstance& instance) { result = makePreparedCall(prepared, instance, request); });
  if (!ran) return false;
  session.lastUseTick = ticks_();
  logCallResult(result, log_);
  std::exchange(answer, nullptr)(result);
  return true;
}

void ComponentSessionTable::run(const CallPointer& call) {
  if (call->searchesCard) {
    // A search may start a module host from the session's thread, which dies with that thread.
    call->session->worker->keepThread(true);
    const std::string held = cardsHeldByOthers(*call->session);
    call->avoidCards = platform::toUtf16(held);
    call->mayFreeHolders = tokenIdleSeconds_ > 0 && !held.empty() && !call->searchedAgain;
  }
  call->session->worker->run(
      [call](ComponentInstance& instance) {
        try {
          if (call->searchesCard) {
            if (void* avoid = instance.extraEntry(ComponentInstance::Extra::AvoidsTokens)) {
              call->componentAvoidsCards = true;
              BridgeRequest cards;
              cards.params[0].value.appendWide(call->avoidCards);
              callThroughShape(CallShape::T_Number, avoid, cards);
            }
          }
          call->result = makePreparedCall(call->prepared, instance, call->request);
          if (!call->searchesCard || call->result.code != 0) return;
          if (call->result.text == "0") {
            if (void* inUse = instance.extraEntry(ComponentInstance::Extra::DescribesTokenInUse)) {
              call->card = callThroughShape(CallShape::None_Text, inUse, {});
            }
          } else if (call->mayFreeHolders) {
            call->errorCode = callByName(instance, kReadsErrorCode);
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
}

void ComponentSessionTable::finish(const CallPointer& call) {
  ComponentSession& session = *call->session;
  // Ended meanwhile: its page has had its answer, and the result is dropped.
  if (session.state != SessionState::Calling) return;
  if (!call->failure.empty()) log_.logErrorText("ExecMethod failed", call->failure);
  if (call->searchesCard) return settleCard(call);
  if (session.kind == ComponentKind::Pkcs11 && call->function == kReleasesTokenModule) {
    session.card.reset();
  }
  complete(call);
}

// A search releases what the session held, whatever it finds, but in PFX mode, where it
// touches no module (it answers 2). A card it finds is the session's unless another session
// took it meanwhile (two searches at once); then the search runs again with that card passed
// over, once, and a component that cannot pass cards over gives this one up.
void ComponentSessionTable::settleCard(const CallPointer& call) {
  ComponentSession& session = *call->session;
  if (call->result.code == 0 && call->result.text == kPfxMode) return complete(call);
  session.card.reset();
  const bool found = call->result.code == 0 && call->result.text == "0";
  if (found && call->card && !call->card->empty()) {
    const ComponentSession* holder = holderOf(*call->card);
    if (!holder) {
      session.card = call->card;
      log_.logInfo("Token in use", std::string_view(*call->card));
      return complete(call);
    }
    char line[160];
    std::snprintf(line, sizeof line, "Pavonet(%d) found the card Pavonet(%d) holds", session.token,
                  holder->token);
    log_.logNotice(line);
    if (call->componentAvoidsCards && !call->searchedAgain) {
      call->searchedAgain = true;
      return run(call);
    }
    session.worker->run(logOut, [this, call] {
      if (call->session->state != SessionState::Calling) return;
      call->result = {0, kNoCardFound};
      complete(call);
    });
    return;
  }
  if (call->errorCode == kModuleInUseCode && !stopping_ && freeIdleCardHolders(call)) return;
  complete(call);
}

// State first, the answer last: writing it may bring the connection's next request at once.
void ComponentSessionTable::complete(const CallPointer& call) {
  ComponentSession& session = *call->session;
  if (releasesModule(*call)) session.worker->keepThread(false);
  session.state = SessionState::Open;
  session.lastUseTick = ticks_();
  logCallResult(call->result, log_);
  const AnswerSink answer = std::exchange(session.waiting, nullptr);
  if (stopping_) endSession(session, {});
  if (answer) answer(call->result);
}

// Whether the token component is left without a module: after its Logout, or a search that
// found no card. Until then the session keeps its thread, from the search on.
bool ComponentSessionTable::releasesModule(const Call& call) {
  if (call.session->kind != ComponentKind::Pkcs11 || call.result.code != 0) return false;
  return call.function == kReleasesTokenModule ||
         (call.searchesCard && call.result.text == kNoCardFound);
}

std::string ComponentSessionTable::cardsHeldByOthers(const ComponentSession& session) const {
  std::string cards;
  for (const auto& other : sessions_) {
    if (other.get() == &session || !other->card) continue;
    cards.append(*other->card).push_back('\n');
  }
  return cards;
}

const ComponentSession* ComponentSessionTable::holderOf(const std::string& card) const {
  for (const auto& session : sessions_) {
    if (session->card == card) return session.get();
  }
  return nullptr;
}

// Logs out, each on its own thread, the sessions that hold a card and have made no call for
// tokenIdleSeconds, then runs the search again. False when none is that idle.
bool ComponentSessionTable::freeIdleCardHolders(const CallPointer& call) {
  const std::uint32_t now = ticks_();
  const auto idleLimit = std::uint64_t{static_cast<std::uint32_t>(tokenIdleSeconds_)} * 1000;
  std::vector<std::shared_ptr<ComponentSession>> holders;
  for (const auto& other : sessions_) {
    if (other == call->session || !other->card || other->state != SessionState::Open ||
        now - other->lastUseTick < idleLimit) {
      continue;
    }
    holders.push_back(other);
  }
  if (holders.empty()) return false;

  call->searchedAgain = true;
  call->errorCode.clear();
  const auto outstanding = std::make_shared<std::size_t>(holders.size());
  for (const auto& holder : holders) {
    const std::uint32_t idleSeconds = (now - holder->lastUseTick) / 1000;
    holder->state = SessionState::Calling;
    holder->worker->run(logOut, [this, holder, call, outstanding, idleSeconds] {
      holder->worker->keepThread(false);
      if (holder->state == SessionState::Calling) {
        holder->state = SessionState::Open;
        holder->card.reset();
        char line[160];
        std::snprintf(line, sizeof line,
                      "Pavonet(%d) made no call for %u s: logged out to free its token for "
                      "Pavonet(%d)",
                      holder->token, idleSeconds, call->session->token);
        log_.logNotice(line);
        if (stopping_) endSession(*holder, {});
      }
      if (--*outstanding != 0 || call->session->state != SessionState::Calling) return;
      if (stopping_) return complete(call);
      run(call);
    });
  }
  return true;
}

void ComponentSessionTable::sweepIdleSessions() { endExpiredSessions(ticks_()); }

void ComponentSessionTable::endExpiredSessions(std::uint32_t now) {
  for (const auto& session : sessions_) {
    if (isLive(*session) && hasExpired(*session, now)) timeOut(*session);
  }
}

void ComponentSessionTable::timeOut(ComponentSession& session) {
  endSession(session, {-1, kTokenTimedOut});
  logTokenLine(log_, "Pavonet(%d) service timeout and terminated", session.token);
}

// The library goes on the thread that loaded it, after the call under way, if any, whose page
// gets `callAnswer` now. The record is freed once the library is unloaded.
void ComponentSessionTable::endSession(ComponentSession& session, const BridgeAnswer& callAnswer) {
  if (session.state == SessionState::Closing) return;
  session.card.reset();
  session.state = SessionState::Closing;
  if (const AnswerSink waiting = std::exchange(session.waiting, nullptr)) {
    waiting(callAnswer.text.empty() ? BridgeAnswer{-1, kBusy} : callAnswer);
  }
  session.worker->run([](ComponentInstance& instance) { instance.unload(); },
                      [this, record = &session] { freeSession(record); });
}

void ComponentSessionTable::freeSession(const ComponentSession* session) {
  const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                  [session](const auto& s) { return s.get() == session; });
  if (found == sessions_.end()) return;
  const std::shared_ptr<ComponentSession> freed = *found;
  sessions_.erase(found);
  if (freed->state != SessionState::Loading) {
    ended_.push_back({freed->token, freed->origin});
    while (ended_.size() > maxSessions_) ended_.pop_front();
  }
  // Its thread is idle: the unload, or the failed load, was its last job.
  freed->worker.reset();
}

bool ComponentSessionTable::callsUnderWay() const {
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [](const auto& s) { return s->state != SessionState::Open; });
}

bool ComponentSessionTable::finishCalls(unsigned milliseconds) {
  stopping_ = true;
  for (const auto& session : sessions_) {
    if (session->state == SessionState::Open) endSession(*session, {});
  }
  // Held by this thread throughout: a component's dialog asked for meanwhile is shown here,
  // on the loop, never on the thread of the call that asks for it.
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  bool expired = false;
  {
    const platform::LoopSource timer(
        g_timeout_source_new(milliseconds),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired);
    while (!sessions_.empty() && !expired) g_main_context_iteration(context, TRUE);
  }
  g_main_context_release(context);
  return sessions_.empty();
}

void ComponentSessionTable::applySessionTimeout(std::int32_t minutes) {
  if (minutes <= 0) return;
  const std::uint32_t now = ticks_();
  for (const auto& session : sessions_) {
    if (!isLive(*session) || hasExpired(*session, now)) continue;
    session->lastUseTick = now;
    session->timeoutMinutes = minutes;
  }
}

// Sessions past their time-out go first. A site at its share (the per-site bound, or the most
// sessions of any site when all are taken) gives up its own longest-idle session; below it, at
// the bound in all, the site holding the most gives one up. Sessions inside a call are never
// taken; without one to take, the newcomer is refused.
bool ComponentSessionTable::makeRoomForSession(const std::string& site) {
  endExpiredSessions(ticks_());
  std::map<std::string, std::size_t> held;
  std::size_t live = 0;
  for (const auto& session : sessions_) {
    if (!isLive(*session)) continue;
    ++live;
    ++held[session->site];
  }
  std::size_t most = 0;
  for (const auto& [holder, count] : held) most = std::max(most, count);
  const std::size_t own = held[site];
  const bool atShare = own >= kMaxSessionsPerSite || (live >= maxSessions_ && own >= most);
  if (!atShare && live < maxSessions_) return true;

  const std::uint32_t now = ticks_();
  ComponentSession* idlest = nullptr;
  for (const auto& session : sessions_) {
    if (session->state != SessionState::Open) continue;
    if (atShare ? session->site != site : held[session->site] != most) continue;
    if (!idlest || now - session->lastUseTick > now - idlest->lastUseTick) idlest = session.get();
  }
  if (!idlest) return false;
  endSession(*idlest, {});
  logTokenLine(log_, "Pavonet(%d) ended to make room for a session", idlest->token);
  return true;
}

bool ComponentSessionTable::isLive(const ComponentSession& session) {
  return session.state != SessionState::Closing;
}

// Idle time is measured as the unsigned difference of ticks, so that the 32-bit counter
// wrapping around does not expire a session early.
bool ComponentSessionTable::hasExpired(const ComponentSession& session, std::uint32_t now) const {
  if (session.state == SessionState::Loading || session.timeoutMinutes < 1) return false;
  const std::uint32_t idle = now - session.lastUseTick;
  return idle > std::uint64_t{static_cast<std::uint32_t>(session.timeoutMinutes)} * 60000;
}

// Positive, non-zero, 31 bits, and unique among the sessions and the tokens remembered.
std::int32_t ComponentSessionTable::newToken() const {
  for (;;) {
    std::uint32_t bits = 0;
    platform::randomBytes(&bits, sizeof bits);
    const auto token = static_cast<std::int32_t>(bits & 0x7FFFFFFFu);
    if (token == 0) continue;
    const bool taken = std::any_of(sessions_.begin(), sessions_.end(),
                                   [token](const auto& s) { return s->token == token; }) ||
                       std::any_of(ended_.begin(), ended_.end(),
                                   [token](const EndedToken& e) { return e.token == token; });
    if (!taken) return token;
  }
}

}  // namespace agent
