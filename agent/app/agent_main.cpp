// ZovaPavonet: serves the local HTTPS bridge (agent/app/agent_server.h) or changes the
// browsers' trust in its certificate (agent/app/browser_trust_command.h), then ends or, on
// request, restarts as the same executable with the same arguments once the listener is closed
// and the lock released.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "agent/app/agent_server.h"
#include "agent/app/browser_trust_command.h"
#include "agent/app/command_line.h"
#include "platform/module_host_address.h"
#include "platform/paths.h"

namespace {

// Card vendors' PKCS#11 modules run in the module host installed beside the agent, which
// p11-kit's client (loaded by the token component) starts from this address. The environment
// is set here, before any thread exists, since setting it races with every thread reading it;
// an address the user set (the launcher's, or their own) is left alone.
void exportModuleHostAddress() {
  const std::string host = platform::executableDirectory() + "/" + platform::kModuleHostProgram;
  if (std::getenv(platform::kModuleHostAddressVariable) || ::access(host.c_str(), X_OK) != 0) {
    return;
  }
  if (const auto address = platform::moduleHostAddress(host)) {
    ::setenv(platform::kModuleHostAddressVariable, address->c_str(), 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using agent::CommandLine;
  const std::optional<CommandLine> line = agent::parseCommandLine(argc, argv);
  if (!line || line->help) {
    agent::printUsage(line ? stdout : stderr, argv[0]);
    return line ? 0 : 2;
  }
  // A peer that is gone makes a write fail instead of ending the agent.
  std::signal(SIGPIPE, SIG_IGN);
  exportModuleHostAddress();

  if (line->trust != CommandLine::Trust::none) {
    try {
      return agent::changeBrowserTrust(*line);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
      return 1;
    }
  }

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
