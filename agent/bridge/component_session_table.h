#pragma once
// The agent's component sessions: "InitDLL" checks the library against the allow-list, loads
// a private copy and hands out a token; "ExecMethod" finds the session of a token and calls
// the function table of its kind, when the call comes from the origin that opened the session.
// Records stay until the agent exits; a timed-out session keeps its record without a library.
// Live sessions are bounded, in all and per origin, so that no page can exhaust the process;
// at the bound in all, the origin holding the most sessions makes room for another origin.
// Single-threaded: call from the agent's loop only.

#include <cstdint>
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

  // `agentDirectory` holds the libraries and the allow-list; `tempDirectory` is the private
  // directory for the copies (platform::privateTempDirectory()).
  ComponentSessionTable(AgentLog& log, std::string agentDirectory, std::string tempDirectory,
                        const ValidationPrefix& validationPrefix,
                        TickSource ticks = platform::tickCount);
  ~ComponentSessionTable() override;

  BridgeAnswer openComponentSession(const BridgeRequest& request) override;
  BridgeAnswer executeComponentFunction(const char* tokenText,
                                        const BridgeRequest& request) override;

  // Unloads and deletes the copies of sessions idle longer than their time-out.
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

  // In order of opening. The records do not move while the agent runs.
  const std::vector<std::unique_ptr<ComponentSession>>& sessions() const { return sessions_; }

 private:
  BridgeAnswer openSession(std::string_view name, const std::optional<std::string>& origin);
  bool makeRoomForSession(const std::optional<std::string>& origin);
  void endSession(ComponentSession& session);
  BridgeAnswer executeFunction(const char* tokenText, const BridgeRequest& request);
  BridgeAnswer callTable(const BridgeRequest& request, ComponentSession& session);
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
  std::vector<std::unique_ptr<ComponentSession>> sessions_;
};

}  // namespace agent
