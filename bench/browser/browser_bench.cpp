// What one call costs a page in headless Chromium, next to the same call made directly on
// the library; run.sh drives it:
//   browser_bench CALLS PAGE_DRIVER PAGE [REFERENCE_PORT]
// Needs NUVAREL_AGENT_DIR (the built agent directory). Prints the time of one call both ways,
// their ratio, how many connections the browser opened for the run, and the time of the same
// call from a plain TLS client (what the agent itself adds), and the call made through
// web/nuvarel.js beside raw fetch() in the same page (what the page library adds). With
// REFERENCE_PORT, the page also runs against the HTTPS server there (run.sh starts nginx with a
// fixed answer): what the same browser on the same machine pays a server of the kind a user would
// pick.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "tests/agent/server/agent_process.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string findChromium() {
  const std::string found =
      agent::testing::AgentProcess::run("command -v chromium || command -v chromium-browser");
  return found.substr(0, found.find('\n'));
}

// The number after `"key": ` in a flat JSON object; -1 when it is not there.
double jsonNumber(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

// The mean time of one GetDllVersion made directly on the fixture library, text freed.
double directCallMs(int calls) {
  platform::SharedLibrary library = platform::SharedLibrary::open(
      std::string(std::getenv("NUVAREL_AGENT_DIR")) + "/NuvarelFixtureComponent.dll");
  if (!library) {
    std::fprintf(stderr, "%s\n", library.error().c_str());
    std::exit(1);
  }
  const auto getDllVersion = library.function<BSTR (*)()>("GetDllVersion");
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) platform::UniqueBstr text(getDllVersion());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls;
}

// The mean time of the page's call made by a plain TLS client on one kept-alive connection:
// the agent's own share of what the browser pays.
double plainClientMs(std::uint16_t port, int calls) {
  agent::testing::TlsClient client;
  const auto ask = [&](const std::string& query) {
    if (!client.send("GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
      return std::string();
    return agent::testing::bodyOf(client.readResponse());
  };
  if (!client.connect(port)) return -1;
  const std::string opened = ask("InitDLL=NuvarelFixtureComponent.dll");
  const std::string query =
      "ExecMethod=GetDllVersion&DLLToken=" + opened.substr(5, opened.size() - 7);
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!ask(query).starts_with("||0||")) return -1;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 4 && argc != 5) || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=DIR %s CALLS PAGE_DRIVER PAGE [PORT]\n",
                 argv[0]);
    return 2;
  }
  const int calls = std::atoi(argv[1]);
  const std::string chromium = findChromium();
  if (chromium.empty()) {
    std::fprintf(stderr, "chromium is not installed (tools/setup.sh installs it)\n");
    return 1;
  }

  agent::testing::AgentProcess agent;
  agent.writeSettings();
  agent.start({"--verbose"});  // its lines count the connections
  if (!agent.waitUntilServing(agent.basePort)) {
    std::fprintf(stderr, "the agent did not start:\n%s\n", agent.standardError().c_str());
    return 1;
  }
  const std::string profile = (agent.agentDirectory().parent_path() / "profile").string();
  const std::string accepts = "Client connected IPv4";
  const auto connectionsSoFar = [&] {
    const std::string log = agent.standardError();
    int count = 0;
    for (auto at = log.find(accepts); at != std::string::npos; at = log.find(accepts, at + 1)) {
      ++count;
    }
    return count;
  };
  // The start-up check's own connection is not the browser's.
  agent::testing::AgentProcess::poll(10, [&] { return connectionsSoFar() > 0; });
  const int probes = connectionsSoFar();

  const std::string page = std::string("file://") + argv[3];
  // The page's mean and median time of one call against the server on `port`; a negative
  // mean when the page failed.
  struct PageTimes {
    double meanMs = -1;
    double medianMs = -1;
  };
  const auto pageCallMs = [&](std::uint16_t port) {
    const std::string result = agent::testing::AgentProcess::run(
        "python3 '" + std::string(argv[2]) + "' '" + chromium + "' '" + profile + "' '" + page +
        "' 'runCalls(" + std::to_string(port) + ", " + std::to_string(calls) + ")'");
    if (jsonNumber(result, "perCallMs") < 0 || jsonNumber(result, "failures") != 0) {
      std::fprintf(stderr, "the page failed against port %u: %s\n", port, result.c_str());
      return PageTimes{};
    }
    return PageTimes{jsonNumber(result, "perCallMs"), jsonNumber(result, "medianMs")};
  };
  const PageTimes browser = pageCallMs(agent.basePort);
  const double browserMs = browser.meanMs;
  if (browserMs < 0) {
    std::fprintf(stderr, "%s\n", agent.standardError().c_str());
    return 1;
  }
  const int connections = connectionsSoFar() - probes;
  const std::string kitResult = agent::testing::AgentProcess::run(
      "python3 '" + std::string(argv[2]) + "' '" + chromium + "' '" + profile + "' '" + page +
      "' 'runKitCalls(" + std::to_string(agent.basePort) + ", " + std::to_string(calls) + ")'");
  const double rawMs = jsonNumber(kitResult, "rawPerCallMs");
  const double kitMs = jsonNumber(kitResult, "kitPerCallMs");
  if (rawMs < 0 || kitMs < 0) {
    std::fprintf(stderr, "the nuvarel.js page failed: %s\n", kitResult.c_str());
    return 1;
  }
  const double directMs = directCallMs(calls);
  const double plainMs = plainClientMs(agent.basePort, calls);

  std::printf(
      "%d sequential fetch() calls from headless Chromium: %.3f ms a call, median %.3f "
      "(target <= 2 ms)\n",
      calls, browserMs, browser.medianMs);
  std::printf("the same call made directly on the library:      %.4f ms a call\n", directMs);
  std::printf("ratio browser / direct:                          %.0f\n", browserMs / directMs);
  std::printf("a plain TLS client, one kept-alive connection:   %.3f ms a call\n", plainMs);
  if (argc == 5) {
    const PageTimes reference = pageCallMs(static_cast<std::uint16_t>(std::atoi(argv[4])));
    std::printf("the same page against nginx (fixed answer):      %.3f ms a call, median %.3f\n",
                reference.meanMs, reference.medianMs);
    std::printf("ratio agent / nginx in the browser:              %.2f\n",
                browserMs / reference.meanMs);
  }
  std::printf("the call through nuvarel.js, beside raw fetch() (alternating blocks):\n");
  std::printf("  raw fetch():                                   %.3f ms a call\n", rawMs);
  std::printf("  nuvarel.js session method:                     %.3f ms a call\n", kitMs);
  std::printf("ratio nuvarel.js / raw fetch():                  %.3f (target <= 1.10)\n",
              kitMs / rawMs);
  std::printf("connections the browser opened:                  %d (target 1)\n", connections);
  return 0;
}
