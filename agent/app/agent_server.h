#pragma once
// The agent serving the local HTTPS bridge until a signal or the desktop ends it.
//
// Start-up order: the one-instance lock, removal of copies left by earlier runs, TLS set-up,
// settings, listener on the first free port, the session sweep timer. SIGINT and SIGTERM end
// the agent; SIGHUP restarts it. Either way open dialogs are closed as cancelled, component
// calls under way get a few seconds to end, and requests that have come are answered before
// their connections close. With a display the agent also has its desktop side (tray icon,
// menu, dialogs, log window), whose Exit and Restart end the loop the same way.

#include "agent/app/command_line.h"

namespace agent {

// How serving ended, beyond the exit status.
struct ServeEnd {
  bool restart = false;  // SIGHUP or the desktop's Restart asked for a new instance
  // A session's load, call or unload did not end in time: its thread still runs in its
  // library, so the process must end without exit handlers (which would unload or finalise
  // under it).
  bool callsLeftRunning = false;
};

// Serves until a signal ends the loop. Returns the exit status: 1 when another instance runs
// (after asking it to show its log window), the settings cannot be used or no port can be
// listened on. Everything the agent holds is released before it returns, but for the
// libraries of calls left running (`end`). Throws when the runtime directory or the lock file
// cannot be used.
int serve(const CommandLine& line, ServeEnd& end);

}  // namespace agent
