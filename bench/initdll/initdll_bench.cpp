// InitDLL through the running agent against a C program's copy + dlopen of the same library,
// for the token, certificate and fixture libraries; bench/initdll/run.sh starts the agent:
//   initdll_bench AGENT_PORT AGENT_PID AGENT_DIR WORK_DIR ROUNDS COUNT [LIBRARY...]
// Each round makes COUNT InitDLLs on one kept-alive connection, the Origin rotating over a few
// pages so that the agent, holding few sessions, ends one for each it opens (as the C program
// unloads and deletes each copy); the C program's round makes COUNT copies, each dlopened,
// dlclosed and deleted. Rounds alternate which goes first; figures are medians of rounds per
// load; the last session of each library must answer a call. Then dlopen + dlclose of a copy
// against the same of the original: the loader's part, and what is left of InitDLL beside it; and
// dlopen of the copy once the LIBRARY arguments (the agent's own dependencies) are loaded globally,
// as they are in the agent, where the loader looks up each of the copy's symbols in all of them
// first.
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/initdll/copy_and_open.h"
#include "bench/support/kept_alive_client.h"
#include "bench/support/process_usage.h"
#include "bench/support/shell.h"
#include "bench/support/timings.h"

namespace {

constexpr int kOrigins = 4;
constexpr int kWarmUps = 40;  // more than the agent keeps (run.sh: maxSessions 32)

struct Library {
  const char* label;
  const char* fileName;
};
constexpr Library kLibraries[] = {{"token", "ZovaPkcs11ATX.dll"},
                                  {"certificate", "ZovaCapiATL.dll"},
                                  {"fixture", "NuvarelFixtureComponent.dll"}};

using bench::fail;

class Agent {
 public:
  Agent(std::uint16_t port, pid_t pid) : pid_(pid) {
    if (!client_.connect(port)) fail("cannot connect to the agent");
  }
  void openSessions(const char* library, int count) {
    for (int i = 0; i < count; ++i) {
      client_.setOrigin("https://page-" + std::to_string(next_++ % kOrigins) + ".example");
      last_ = client_.open(library);
      if (last_.empty()) fail(std::string("InitDLL refused ") + library);
    }
  }
  // Fails unless the last session opened answers a call: a token is only worth its time if
  // it opens a working session.
  void checkLastSession() {
    const std::string answer = client_.ask("ExecMethod=GetErrorCode&DLLToken=" + last_);
    if (!answer.starts_with("||0||")) fail("the session InitDLL opened answers " + answer);
  }
  double cpuSeconds() const { return bench::cpuSecondsOfTree(pid_); }

 private:
  bench::KeptAliveClient client_;
  pid_t pid_;
  int next_ = 0;
  std::string last_;
};

void check(int result, const char* what) {
  if (result != 0) fail(std::string(what) + " failed");
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: %s AGENT_PORT AGENT_PID AGENT_DIR WORK_DIR ROUNDS COUNT [LIBRARY...]\n",
                 argv[0]);
    return 2;
  }
  Agent agent(static_cast<std::uint16_t>(std::atoi(argv[1])), std::atoi(argv[2]));
  const std::string agentDir = argv[3], work = argv[4];
  const int rounds = std::max(1, std::atoi(argv[5]));
  const int count = std::max(1, std::atoi(argv[6]));

  std::printf(
      "InitDLL through the agent (one kept-alive connection, %d origins in turn) against a C "
      "program's copy + dlopen + dlclose + delete, %d rounds of %d taking turns, medians of "
      "rounds, ms per load:\n",
      kOrigins, rounds, count);
  std::printf("  %-12s %12s %12s %8s %14s\n", "library", "C reference", "agent", "ratio",
              "agent CPU");
  struct LoaderFigures {
    double original, copy, agent;
    std::string copyPath;
  };
  std::vector<LoaderFigures> loader;
  for (const Library& library : kLibraries) {
    const std::string source = agentDir + "/" + library.fileName;
    agent.openSessions(library.fileName, kWarmUps);
    check(copyAndOpen(source.c_str(), work.c_str(), kWarmUps), "copy and dlopen");
    std::vector<double> cpu;
    const auto [reference, ours] = bench::mediansInTurn(
        rounds, [&] { check(copyAndOpen(source.c_str(), work.c_str(), count), "copy and dlopen"); },
        [&] {
          const double before = agent.cpuSeconds();
          agent.openSessions(library.fileName, count);
          cpu.push_back((agent.cpuSeconds() - before) * 1000 / count);
        });
    agent.checkLastSession();
    const double perReference = reference / count, perAgent = ours / count;
    std::printf("  %-12s %12.3f %12.3f %8.2f %14.3f   (target <= 2)\n", library.label, perReference,
                perAgent, perAgent / perReference, bench::median(cpu));

    const std::string copy = work + "/loader-copy-" + std::string(library.label) + ".dll";
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    const auto [original, copied] = bench::mediansInTurn(
        rounds, [&] { check(openInPlace(source.c_str(), count), "dlopen of the original"); },
        [&] { check(openInPlace(copy.c_str(), count), "dlopen of the copy"); });
    loader.push_back({original / count, copied / count, perAgent, copy});
  }

  // Loaded for good: from here on the process's global scope is the agent's.
  for (int i = 7; i < argc; ++i) {
    if (!::dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL)) fail(std::string("cannot load ") + argv[i]);
  }
  std::printf(
      "The loader's part, ms: dlopen + dlclose of the original (reference) and of a copy; of "
      "the copy with the agent's %d libraries loaded (as in the agent); what is left of InitDLL "
      "beside the last:\n",
      argc - 7);
  std::printf("  %-12s %12s %12s %8s %14s %14s\n", "library", "original", "copy", "ratio",
              "copy in agent", "InitDLL - it");
  for (std::size_t i = 0; i < loader.size(); ++i) {
    const LoaderFigures& f = loader[i];
    std::vector<double> inAgent;
    for (int round = 0; round < rounds; ++round) {
      const auto start = bench::Clock::now();
      check(openInPlace(f.copyPath.c_str(), count), "dlopen of the copy");
      inAgent.push_back(bench::millisecondsSince(start) / count);
    }
    std::filesystem::remove(f.copyPath);
    const double copyInAgent = bench::median(inAgent);
    std::printf("  %-12s %12.3f %12.3f %8.2f %14.3f %14.3f\n", kLibraries[i].label, f.original,
                f.copy, f.copy / f.original, copyInAgent, f.agent - copyInAgent);
  }
  return 0;
}
