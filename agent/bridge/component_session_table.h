#pragma once
// The agent's component sessions: "InitDLL" checks the library against the allow-list, loads
// a private copy and hands out a token; "ExecMethod" finds the session of a token and calls
// the function table of its kind on the session's own thread, answering once the call is
// done, when the call comes from the origin that opened the session. Records stay until the
// agent exits; a timed-out session keeps its record without a library. Live sessions are
// bounded, in all and per origin, so that no page can exhaust the process; at the bound in
// all, the origin holding the most sessions makes room for another origin. Call from the
// agent's loop only (the default GLib main context, which delivers the calls' completions).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/bridge/component_catalog.h"
#include "agent/bridge/component_session.h"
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
  // Requests without an Origin header count as one origin of their own.
  static constexpr std::size_t kMaxSessionsPerOrigin = 32;
  static constexpr std::int32_t kDefaultTokenIdleSeconds = 120;

  // `agentDirectory` holds the libraries and the allow-list; `tempDirectory` is the private
  // directory for the copies (platform::privateTempDirectory()).
  ComponentSessionTable(AgentLog& log, std::string agentDirectory, std::string tempDirectory,
                        const ValidationPrefix& validationPrefix,
                        TickSource ticks = platform::tickCount);
  ~ComponentSessionTable() override;

  BridgeAnswer openComponentSession(const BridgeRequest& request) override;
  void executeComponentFunction(const char* tokenText, BridgeRequest request,
                                AnswerSink answer) override;

  // Unloads (on the session's thread) and deletes the copies of sessions idle longer than
  // their time-out. A session inside a call is left alone.
  void sweepIdleSessions();
  // Gives every live, unexpired session (and every one without a time-out) the new time-out
  // and a fresh idle clock; expired sessions are left as they are. Ignored unless minutes > 0.
  void applySessionTimeout(std::int32_t minutes);

  // The time-out that sessions opened from now on take; 0 or less: they never expire.
  std::int32_t sessionTimeoutMinutes() const { return sessionTimeoutMinutes_; }
  void setSessionTimeoutMinutes(std::int32_t minutes) { sessionTimeoutMinutes_ = minutes; }
  // The most sessions that may be live (loaded) at once; at least 1. At the bound a newcomer
  // of another origin ends the longest-idle session of the origin holding the most.
  void setMaxSessions(std::size_t sessions) { maxSessions_ = sessions < 1 ? 1 : sessions; }
  // Who may open sessions; without a policy every request may (the specified behaviour).
  // The policy must outlive the table.
  void setOriginPolicy(OriginPolicy* policy) { originPolicy_ = policy; }
  // A session whose GetCardStatus finds its PKCS#11 module held by another session that has
  // made no call for this long logs that session out (on its thread) and tries again, so that
  // a page that left without logging out does not keep the card from the next one.
  // 0 or less: a held module is never taken back.
  void setTokenIdleSeconds(std::int32_t seconds) { tokenIdleSeconds_ = seconds; }

  // Whether a session is inside a call, waits to start one, or is being unloaded.
  bool callsUnderWay() const;
  // The agent ends: calls and opens are answered as busy from now on, and the calls under way
  // get at most `milliseconds` to end, while this runs the loop (their answers go out). False
  // when some did not end: their libraries then stay loaded until the process is gone, and
  // the process should end without running the libraries' exit handlers.
  bool finishCalls(unsigned milliseconds);

  // In order of opening. The records do not move while the agent runs.
  const std::vector<std::unique_ptr<ComponentSession>>& sessions() const { return sessions_; }

 private:
  struct Call;
  using CallPointer = std::shared_ptr<Call>;

  BridgeAnswer openSession(std::string_view name, const std::optional<std::string>& origin);
  bool makeRoomForSession(const std::optional<std::string>& origin);
  void executeFunction(const char* tokenText, BridgeRequest& request, AnswerSink& answer);
  void admit(const CallPointer& call);
  void run(const CallPointer& call);
  void finish(const CallPointer& call);
  void complete(const CallPointer& call);
  void openTokenGate();
  bool anotherHoldsTokenModule(const ComponentSession& session) const;
  bool freeIdleTokenHolders(const CallPointer& call);
  void endSession(ComponentSession& session);
  std::int32_t newToken() const;
  bool hasExpired(const ComponentSession& session, std::uint32_t now) const;

  AgentLog& log_;
  std::string agentDirectory_;
  std::string tempDirectory_;
  TickSource ticks_;
  ComponentCatalog catalog_;
  std::int32_t sessionTimeoutMinutes_ = kDefaultTimeoutMinutes;
  std::size_t maxSessions_ = kDefaultMaxSessions;
  OriginPolicy* originPolicy_ = nullptr;
  std::int32_t tokenIdleSeconds_ = kDefaultTokenIdleSeconds;
  bool stopping_ = false;
  // Calls that may run PKCS#11 module code run one at a time, across sessions: a module
  // initialised without locking arguments must never see two threads at once.
  bool tokenGateTaken_ = false;
  std::deque<CallPointer> tokenGateQueue_;
  std::vector<std::unique_ptr<ComponentSession>> sessions_;
};

}  // namespace agent
