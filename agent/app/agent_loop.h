#pragma once
// The agent's one GLib main loop and the signals that end it: SIGINT and SIGTERM end the
// agent, SIGHUP restarts it. Also the timer that sweeps idle component sessions while the
// loop runs.

#include <glib.h>

#include <csignal>
#include <iterator>

#include "agent/bridge/component_session_table.h"
#include "agent/log/agent_log.h"

namespace agent {

// The signals that end or restart the agent.
inline constexpr int kStopAndRestartSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocked from the moment the loop has ended until the next image's watches are set (a
// restart keeps the mask across execv): one that comes in between waits for them, instead of
// ending the process where it stands with the default action.
void setStopAndRestartSignalsBlocked(bool blocked);

// The loop on the default main context. The signals are watched from its construction, at the
// start of start-up: one that comes before the loop runs waits for it, so that the agent still
// ends (or restarts) through its cleanup instead of being ended where it stands. A stop or
// restart also answers every open dialog as cancelled (a component's, whose session thread
// would hold the agent's end until the user closed it, and the agent's own, whose requests
// wait for their answers), and keeps doing so for dialogs shown after it.
class AgentLoop {
 public:
  AgentLoop();
  ~AgentLoop();
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // Until a signal ends it; the stop and restart signals are blocked from then on.
  void run();
  // Ends the loop, answering every open dialog as cancelled (also those shown afterwards) so
  // that whatever waits for them goes on; with `restart`, a new instance follows.
  void stop(bool restart);
  // True once SIGHUP (or the desktop's Restart) asked for a new instance.
  bool restartRequested() const { return restartRequested_; }
  // Where the signal that ends the loop is logged; none until set.
  void setLog(AgentLog* log) { log_ = log; }

 private:
  static constexpr guint kDialogCancelPeriodMs = 100;

  struct Watch {
    AgentLoop* loop;
    int number;
    guint source;
  };

  static gboolean onSignal(gpointer data);
  static gboolean onDialogCancelTimer(gpointer);
  void end(int number);

  GMainLoop* loop_;
  bool restartRequested_ = false;
  AgentLog* log_ = nullptr;
  Watch watches_[std::size(kStopAndRestartSignals)];
  guint dialogCanceller_ = 0;
};

// Ends the component sessions that have been idle too long, every few minutes while the loop
// runs; from construction until destruction. A failed sweep is logged.
class SessionSweepTimer {
 public:
  SessionSweepTimer(ComponentSessionTable& sessions, AgentLog& log);
  ~SessionSweepTimer();
  SessionSweepTimer(const SessionSweepTimer&) = delete;
  SessionSweepTimer& operator=(const SessionSweepTimer&) = delete;

 private:
  static gboolean onTimer(gpointer data);

  ComponentSessionTable& sessions_;
  AgentLog& log_;
  guint source_;
};

}  // namespace agent
