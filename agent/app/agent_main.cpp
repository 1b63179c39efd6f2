// ZovaPavonet: serves the local HTTPS bridge (agent/app/agent_server.h) or changes the
// browsers' trust in its certificate (agent/app/browser_trust_command.h), then ends or, on
// request, restarts as the same executable with the same arguments once the listener is closed
// and the lock released.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "agent/app/agent_server.h"
#include "agent/app/browser_trust_command.h"
#include "agent/app/command_line.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  using agent::CommandLine;
  const std::optional<CommandLine> line = agent::parseCommandLine(argc, argv);
  if (!line || line->help) {
    agent::printUsage(line ? stdout : stderr, argv[0]);
    return line ? 0 : 2;
  }
  // A peer that is gone makes a write fail instead of ending the agent.
  std::signal(SIGPIPE, SIG_IGN);

  if (line->trust != CommandLine::Trust::none) return agent::changeBrowserTrust(*line);

  agent::ServeEnd end;
  int status = 1;
  std::string executable;
  try {
    // Taken now: once the program file is replaced (a rebuild, an update), the running
    // image's own link names a deleted file, and a restart starts what is at this path.
    executable = platform::executableDirectory() + "/" + platform::executableName();
    status = agent::serve(*line, end);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    return 1;
  }
  if (!end.restart) {
    if (!end.callsLeftRunning) return status;
    std::fflush(nullptr);
    _exit(status);
  }

  // The session table, the listener and the lock are gone: the new image starts afresh.
  execv(executable.c_str(), argv);
  std::fprintf(stderr, "ZovaPavonet: cannot restart %s: %s\n", executable.c_str(),
               std::strerror(errno));
  return 1;
}
