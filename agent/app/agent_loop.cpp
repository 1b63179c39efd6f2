#include "agent/app/agent_loop.h"

#include <glib-unix.h>

#include <cstring>
#include <exception>
#include <string>

#include "platform/ui/gtk_user_interface.h"

namespace agent {
namespace {

constexpr unsigned kSweepPeriodMs = 180000;

}  // namespace

void setStopAndRestartSignalsBlocked(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kStopAndRestartSignals) sigaddset(&set, number);
  sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

AgentLoop::AgentLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {
  for (std::size_t i = 0; i < std::size(kStopAndRestartSignals); ++i) {
    watches_[i] = {this, kStopAndRestartSignals[i], 0};
    watches_[i].source = g_unix_signal_add(watches_[i].number, onSignal, &watches_[i]);
  }
  setStopAndRestartSignalsBlocked(false);
}

AgentLoop::~AgentLoop() {
  if (dialogCanceller_) g_source_remove(dialogCanceller_);
  for (const Watch& watch : watches_) g_source_remove(watch.source);
  g_main_loop_unref(loop_);
}

void AgentLoop::run() {
  g_main_loop_run(loop_);
  setStopAndRestartSignalsBlocked(true);
}

void AgentLoop::stop(bool restart) {
  platform::ui::cancelOpenDialogs();
  if (!dialogCanceller_) {
    dialogCanceller_ = g_timeout_add(kDialogCancelPeriodMs, onDialogCancelTimer, nullptr);
  }
  restartRequested_ = restartRequested_ || restart;
  g_main_loop_quit(loop_);
}

gboolean AgentLoop::onSignal(gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  watch->loop->end(watch->number);
  return G_SOURCE_CONTINUE;
}

gboolean AgentLoop::onDialogCancelTimer(gpointer) {
  platform::ui::cancelOpenDialogs();
  return G_SOURCE_CONTINUE;
}

void AgentLoop::end(int number) {
  const bool restart = number == SIGHUP;
  if (log_) {
    log_->logNotice(std::string("SIG") + sigabbrev_np(number) +
                    (restart ? " received, the agent restarts" : " received, the agent ends"));
  }
  stop(restart);
}

SessionSweepTimer::SessionSweepTimer(ComponentSessionTable& sessions, AgentLog& log)
    : sessions_(sessions), log_(log), source_(g_timeout_add(kSweepPeriodMs, onTimer, this)) {}

SessionSweepTimer::~SessionSweepTimer() { g_source_remove(source_); }

gboolean SessionSweepTimer::onTimer(gpointer data) {
  auto* timer = static_cast<SessionSweepTimer*>(data);
  try {
    timer->sessions_.sweepIdleSessions();
  } catch (const std::exception& error) {
    timer->log_.logError(error.what());
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace agent
