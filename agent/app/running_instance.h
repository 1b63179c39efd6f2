#pragma once
// The one running agent as a later start of the same program reaches it: the instance
// channel's socket path, the request a second start sends (show the log window) and the
// answers the running agent gives.

#include <string>
#include <string_view>

#include "agent/desktop/agent_desktop.h"

namespace agent {

// Beside the one-instance lock in the user's runtime directory.
std::string instanceSocketPath();

// A second start: asks the running instance to show its log window and says on standard error
// why this one ends. Returns the exit status (1).
int reportRunningInstance();

// The running agent's answer to a second start's `request`: its log window shown on the
// desktop, or that there is none (`desktop` null: headless).
std::string answerInstanceRequest(std::string_view request, AgentDesktop* desktop);

}  // namespace agent
