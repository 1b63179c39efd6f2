#pragma once
// One session on a component library: what the agent's loop knows of it. The library itself
// (its private copy, the loaded instance, its bound exports) belongs to the session's worker.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/bridge/component_kind.h"
#include "agent/bridge/session_worker.h"
#include "agent/request/component_router.h"

namespace agent {

enum class SessionState {
  Loading,  // its thread copies and loads the library; its token is not handed out yet
  Open,     // loaded, no call under way
  Calling,  // a call runs on its thread (a page's, or the agent's release of its card)
  Closing,  // ended: its thread unloads the library; its token answers as timed out
};

struct ComponentSession {
  ComponentKind kind = ComponentKind::Capi;
  std::string libraryName;  // as listed
  // Its private copy, which its thread makes and deletes; the loop deletes it only for a
  // thread abandoned at exit.
  std::string copyPath;
  std::int32_t token = 0;            // unique among the sessions and the tokens remembered as ended
  std::int32_t timeoutMinutes = -1;  // idle time-out; 0 or less: never
  std::uint32_t lastUseTick = 0;
  std::optional<std::string> origin;  // of the request that opened it; absent: none was sent
  std::string site;                   // of the origin, where fairness is counted
  SessionState state = SessionState::Loading;
  // The page's call under way takes its answer here; empty when none waits.
  AnswerSink waiting;
  // The card its token component holds (module file, slot and token), until its Logout, its
  // next card search or its end.
  std::optional<std::string> card;
  std::unique_ptr<SessionWorker> worker;
};

}  // namespace agent
