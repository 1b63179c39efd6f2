#pragma once
// The agent's component sessions: "InitDLL" checks the library against the allow-list and has
// the new session's thread copy and load it, answering with a token once it is loaded;
// "ExecMethod" finds the session of a token and calls the function table of its kind on the
// session's own thread, answering once the call is done, when the call comes from the origin
// that opened the session. The loop only posts work to the threads and writes their answers,
// but for a getter on an idle session, which it calls in place: that costs no thread hand-off,
// and a session never runs two calls at once, so the getter sees what the thread wrote.
// An ended session (timed out, evicted, at exit) unloads on its thread and its record is
// freed; its token is remembered as ended for a while, within a bound. Live sessions are
// bounded, in all and per site (an origin's registrable domain), so that no page can exhaust
// the process: a site at its share makes room by ending its own longest-idle session, and at
// the bound in all the site holding the most gives one up for another site. Call from the
// agent's loop only (the default GLib main context, which delivers the threads' results).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/bridge/component_catalog.h"
#include "agent/bridge/component_dispatch.h"
#include "agent/bridge/component_session.h"
#include "agent/bridge/loop_inbox.h"
#include "agent/bridge/origin_policy.h"
#include "agent/log/agent_log.h"
#include "agent/request/component_router.h"
#include "platform/clock.h"

namespace agent {

class ComponentSessionTable final : public ComponentRouter {
 public:
  using TickSource = std::function<std::uint32_t()>;
  static constexpr std::int32_t kDefaultTimeoutMinutes = 30;
  static constexpr char kCatalogFileName[] = "Pavonet.ini";
  static constexpr std::size_t kDefaultMaxSessions = 256;
  // Requests without an Origin header count as one site of their own.
  static constexpr std::size_t kMaxSessionsPerSite = 32;
  static constexpr std::int32_t kDefaultTokenIdleSeconds = 120;
  static constexpr std::int32_t kDefaultModuleCallSeconds = 120;

  // `agentDirectory` holds the libraries and the allow-list; `tempDirectory` is the private
  // directory for the copies (platform::privateTempDirectory()).
  ComponentSessionTable(AgentLog& log, std::string agentDirectory, std::string tempDirectory,
                        const ValidationPrefix& validationPrefix,
                        TickSource ticks = platform::tickCount);
  // Unloads, each on its own thread, the libraries of sessions without a call under way, and
  // abandons the others (finishCalls gives them their time first).
  ~ComponentSessionTable() override;

  void openComponentSession(const BridgeRequest& request, AnswerSink answer) override;
  void executeComponentFunction(const char* tokenText, BridgeRequest request,
                                AnswerSink answer) override;

  // Ends the sessions idle longer than their time-out, a call under way included (its page is
  // answered as timed out, its result dropped).
  void sweepIdleSessions();
  // Gives every live, unexpired session (and every one without a time-out) the new time-out
  // and a fresh idle clock; expired sessions are left as they are. Ignored unless minutes > 0.
  void applySessionTimeout(std::int32_t minutes);

  // The time-out that sessions opened from now on take; 0 or less: they never expire.
  std::int32_t sessionTimeoutMinutes() const { return sessionTimeoutMinutes_; }
  void setSessionTimeoutMinutes(std::int32_t minutes) { sessionTimeoutMinutes_ = minutes; }
  // The most sessions that may be live at once; at least 1.
  void setMaxSessions(std::size_t sessions) { maxSessions_ = sessions < 1 ? 1 : sessions; }
  // Who may open sessions; without a policy every request may (the specified behaviour).
  // The policy must outlive the table.
  void setOriginPolicy(OriginPolicy* policy) { originPolicy_ = policy; }
  // A session whose GetCardStatus finds every card it could use held by other sessions logs
  // out those that have made no call for this long (each on its own thread) and searches
  // again, so that a page that left without logging out does not keep the card from the next
  // one. 0 or less: a held card is never taken back.
  void setTokenIdleSeconds(std::int32_t seconds) { tokenIdleSeconds_ = seconds; }
  // The time a card's module has for each call, in sessions opened from now on (the token
  // component ends the module's host when it passes); 0: the component's default.
  std::int32_t moduleCallSeconds() const { return moduleCallSeconds_; }
  void setModuleCallSeconds(std::int32_t seconds) { moduleCallSeconds_ = seconds; }
  // How long an idle session thread lives on, in sessions opened from now on.
  void setIdleThreadTime(std::chrono::milliseconds time) { idleThreadTime_ = time; }

  // Whether a session loads, is inside a call, or unloads.
  bool callsUnderWay() const;
  // The agent ends: calls and opens are answered as busy from now on; the sessions end, and
  // every load, call and unload under way gets at most `milliseconds`, while this runs the
  // loop (their answers go out). False when some did not end: their threads are abandoned
  // with their libraries, and the process should end without running exit handlers.
  bool finishCalls(unsigned milliseconds);

  // The sessions not yet freed, in order of opening.
  const std::vector<std::shared_ptr<ComponentSession>>& sessions() const { return sessions_; }

 private:
  struct Call;
  using CallPointer = std::shared_ptr<Call>;
  struct EndedToken {
    std::int32_t token;
    std::optional<std::string> origin;
  };

  BridgeAnswer admitSession(const std::string& name, const std::optional<std::string>& origin,
                            AnswerSink& answer);
  BridgeAnswer openSession(std::string_view name, const std::optional<std::string>& origin,
                           AnswerSink& answer);
  void sessionLoaded(const std::shared_ptr<ComponentSession>& session, LoadOutcome outcome,
                     AnswerSink& answer);
  bool makeRoomForSession(const std::string& site);
  void executeFunction(const char* tokenText, BridgeRequest& request, AnswerSink& answer);
  bool answerInPlace(ComponentSession& session, const PreparedCall& prepared,
                     const BridgeRequest& request, AnswerSink& answer);
  void run(const CallPointer& call);
  void finish(const CallPointer& call);
  void complete(const CallPointer& call);
  static bool releasesModule(const Call& call);
  void settleCard(const CallPointer& call);
  bool freeIdleCardHolders(const CallPointer& call);
  std::string cardsHeldByOthers(const ComponentSession& session) const;
  const ComponentSession* holderOf(const std::string& card) const;
  void endSession(ComponentSession& session, const BridgeAnswer& callAnswer);
  void endExpiredSessions(std::uint32_t now);
  void timeOut(ComponentSession& session);
  void freeSession(const ComponentSession* session);
  std::int32_t newToken() const;
  bool hasExpired(const ComponentSession& session, std::uint32_t now) const;
  static bool isLive(const ComponentSession& session);

  AgentLog& log_;
  std::string agentDirectory_;
  std::string tempDirectory_;
  TickSource ticks_;
  ComponentCatalog catalog_;
  const std::shared_ptr<LoopInbox> inbox_;
  std::int32_t sessionTimeoutMinutes_ = kDefaultTimeoutMinutes;
  std::size_t maxSessions_ = kDefaultMaxSessions;
  OriginPolicy* originPolicy_ = nullptr;
  std::int32_t tokenIdleSeconds_ = kDefaultTokenIdleSeconds;
  std::int32_t moduleCallSeconds_ = kDefaultModuleCallSeconds;
  std::chrono::milliseconds idleThreadTime_ = SessionWorker::kIdleThreadTime;
  bool stopping_ = false;
  std::vector<std::shared_ptr<ComponentSession>> sessions_;
  // The tokens of the latest sessions freed, answered as timed out; at most maxSessions_.
  std::deque<EndedToken> ended_;
};

}  // namespace agent
