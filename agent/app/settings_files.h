#pragma once
// The settings the agent starts with: the file the command line names, or the default one
// beside the program, with the user's own settings file (what the Options dialog keeps) read
// over it. Problems are told on standard error.

#include <optional>
#include <string>
#include <vector>

#include "agent/app/command_line.h"
#include "agent/settings/agent_settings.h"

namespace agent {

// Settings from the named file, or from the default file when it can be used; nullopt after
// telling standard error what is wrong. A user settings file that cannot be used is told and
// left out: the agent still starts with its own settings. The files left out because another
// account could have written them are noted in `refused`, each naming the file and why, for
// the caller to tell.
std::optional<AgentSettings> loadSettings(const CommandLine& line,
                                          const std::string& agentDirectory,
                                          std::vector<std::string>& refused);

}  // namespace agent
