// Timings of the token component, driven by run.sh. Comparisons take rounds in turn with the
// reference and print the reference, ours and the ratio (medians of rounds):
//   token_bench digest PFX PASSWORD FILE ROUNDS
//                         SignPKCS7ByBigFile of FILE with a PFX key against
//                         `openssl dgst -sha1 FILE`
//   token_bench pkcs7 PIN ROUNDS
//                         SignPKCS7 of a short text on the first token against a bare C_Sign
//                         of a DigestInfo with the same key in the same session
//   token_bench search PIN ROUNDS
//                         a page's whole token sequence, SetTokenType to Logout, with the
//                         modules searched for against the same list named, and against the
//                         token's module named alone
//   token_bench host HOST PIN COUNT ROUNDS
//                         the module through the module host program HOST against the module
//                         in this process, each round a run of "hosted" for each; and the
//                         start and end of HOST with no module against those of /bin/true,
//                         both forked by this process as p11-kit's client forks a host
// and the runs behind them:
//   token_bench bigfile PFX PASSWORD FILE
//                         SignPKCS7ByBigFile of FILE once: "seconds=<s> maxrss_kib=<k>"
//   token_bench hosted HOST|- PIN COUNT
//                         the module through HOST, or in this process for "-": the median
//                         SignPKCS7 ("sign_us"), the median SetTokenType with GetCardStatus on
//                         a fresh module ("status_ms"), what this process grew by for a
//                         logged-in card ("process_kib") and the host's memory
//                         ("host_rss_kib", "host_pss_kib"; 0 in process)
// The PKCS#11 runs need SOFTHSM2_CONF set by the caller, and NUVAREL_PKCS11_MODULES naming the
// token's module.
#include <p11-kit/pkcs11.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/timings.h"
#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/sign/sign_pkcs7.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/host_availability.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/module_search.h"
#include "pkcs11comp/token/token_layer.h"
#include "platform/text.h"

namespace {

constexpr char16_t kText[] = u"short text to sign";

int report(const std::function<bool()>& timed) {
  const auto start = std::chrono::steady_clock::now();
  if (!timed()) return 1;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.6f maxrss_kib=%ld\n", seconds.count(), usage.ru_maxrss);
  std::fflush(stdout);
  return 0;
}

bool failed(const char* step) {
  std::fprintf(stderr, "%s: %s\n", step, pkcs11comp::GetErrorMsg().c_str());
  return true;
}

// Median milliseconds of `count` runs of `step`; -1 when one fails.
double medianOf(int count, const std::function<bool()>& step) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = bench::Clock::now();
    if (!step()) return -1;
    times.push_back(bench::millisecondsSince(start));
  }
  return bench::median(times);
}

int bigFile(const std::string& pfx, const std::string& password, const std::string& file) {
  pkcs11comp::token::SetTokenType(1);
  if (pkcs11comp::token::Login(password, pfx) != 0 && failed("Login")) return 1;
  if (pkcs11comp::SelectCert(1) != 0 && failed("SelectCert")) return 1;
  const std::u16string path = platform::toUtf16(file);
  return report([&] { return pkcs11comp::SignPKCS7ByBigFile(path) == 0 || !failed("sign"); });
}

int digest(const std::string& pfx, const std::string& password, const std::string& file,
           int rounds) {
  pkcs11comp::token::SetTokenType(1);
  if (pkcs11comp::token::Login(password, pfx) != 0 && failed("Login")) return 1;
  if (pkcs11comp::SelectCert(1) != 0 && failed("SelectCert")) return 1;
  const std::u16string path = platform::toUtf16(file);
  const std::string command = "openssl dgst -sha1 '" + file + "' >/dev/null";
  bool right = true;
  const auto [openssl, ours] = bench::mediansInTurn(
      rounds, [&] { right = right && std::system(command.c_str()) == 0; },
      [&] { right = right && pkcs11comp::SignPKCS7ByBigFile(path) == 0; });
  if (!right && failed("openssl dgst or SignPKCS7ByBigFile")) return 1;
  const double mib = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  std::printf("openssl dgst -sha1: %.3f s (%.0f MiB/s)\n", openssl / 1000, mib * 1000 / openssl);
  std::printf("SignPKCS7ByBigFile: %.3f s (%.0f MiB/s)\n", ours / 1000, mib * 1000 / ours);
  std::printf("rate ratio: %.2f (target >= 0.85)\n", openssl / ours);
  return 0;
}

// The SHA-256 DigestInfo of 32 zero bytes, as the PKCS#7 path would hand to the token.
std::vector<CK_BYTE> digestInfo() {
  std::vector<CK_BYTE> info{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  info.resize(info.size() + 32, 0);
  return info;
}

// Both sides sign on one module with one login: the bare signature uses the key and session
// of the component's selection.
int pkcs7(const std::string& pin, int rounds) {
  constexpr int kSignatures = 20;
  pkcs11comp::token::SetTokenType(2);
  if (pkcs11comp::token::GetCardStatus() != 0 && failed("GetCardStatus")) return 1;
  if (pkcs11comp::token::Login(pin, std::nullopt) != 0 && failed("Login")) return 1;
  if (pkcs11comp::SelectCert(1) != 0 && failed("SelectCert")) return 1;
  const auto* key =
      pkcs11comp::token::findPrivateKey(pkcs11comp::componentState().selectedSigner.cert.get());
  if (!key && failed("findPrivateKey")) return 1;
  const std::vector<CK_BYTE> info = digestInfo();
  bool right = true;
  const auto [bare, ours] = bench::mediansInTurn(
      rounds,
      [&] {
        for (int i = 0; i < kSignatures; ++i) {
          right = right && pkcs11comp::token::rsaSign(*key, info).has_value();
        }
      },
      [&] {
        for (int i = 0; i < kSignatures; ++i) right = right && pkcs11comp::SignPKCS7(kText) == 0;
      });
  // Releases the module while SoftHSM2's own globals still exist.
  pkcs11comp::token::Logout();
  if (!right && failed("C_Sign or SignPKCS7")) return 1;
  std::printf("C_Sign:    %.3f ms per signature\n", bare / kSignatures);
  std::printf("SignPKCS7: %.3f ms per signature\n", ours / kSignatures);
  std::printf("cost ratio: %.2f (target <= 1.3)\n", ours / bare);
  return 0;
}

// A page's whole token sequence with `modules` as the module list (the search when empty);
// false with the failing step reported.
bool sequenceWith(const std::string& modules, const std::string& pin) {
  setenv(pkcs11comp::token::kModuleListVariable, modules.c_str(), 1);
  if (pkcs11comp::token::SetTokenType(2) != 0) return !failed("SetTokenType");
  if (pkcs11comp::token::GetCardStatus() != 0) return !failed("GetCardStatus");
  if (pkcs11comp::token::Login(pin, std::nullopt) != 0) return !failed("Login");
  if (pkcs11comp::SelectCert(1) != 0) return !failed("SelectCert");
  if (pkcs11comp::SignPKCS7(kText) != 0) return !failed("SignPKCS7");
  return pkcs11comp::token::Logout() == 0 || !failed("Logout");
}

// The search reads p11-kit's registrations once per SetTokenType; GetCardStatus then tries the
// modules of the list in order until one has a token, as for a list that was named. So the
// search's own cost is the searched list against the same list named. Naming the token's module
// alone also skips starting every module that comes before it, each of which a card could be
// in: that is what a named list buys, not a cost of searching.
int search(const std::string& pin, int rounds) {
  const char* named = std::getenv(pkcs11comp::token::kModuleListVariable);
  if (!named || !*named) return !failed("NUVAREL_PKCS11_MODULES names no module");
  const std::string alone = named;
  unsetenv(pkcs11comp::token::kModuleListVariable);
  // The searched list's modules that are there: a named list must be there whole.
  std::string searched;
  for (const std::string& name :
       pkcs11comp::token::splitModuleList(pkcs11comp::token::configuredModuleList().text)) {
    if (pkcs11comp::token::vendorLibraryPresent(name))
      searched += (searched.empty() ? "" : ",") + name;
  }
  bool right = true;
  const auto [sameList, searchedMs] = bench::mediansInTurn(
      rounds, [&] { right = right && sequenceWith(searched, pin); },
      [&] { right = right && sequenceWith("", pin); });
  const auto [aloneMs, searchedAgainMs] = bench::mediansInTurn(
      rounds, [&] { right = right && sequenceWith(alone, pin); },
      [&] { right = right && sequenceWith("", pin); });
  if (!right) return 1;
  std::printf("the modules searched for that are there: %s\n", searched.c_str());
  std::printf("the token's module named alone: %.3f ms per sequence\n", aloneMs);
  std::printf("modules searched for:           %.3f ms per sequence\n", searchedAgainMs);
  std::printf("cost ratio: %.2f (target <= 1.5)\n", searchedAgainMs / aloneMs);
  std::printf(
      "the same list named:            %.3f ms per sequence, searched %.3f ms, ratio "
      "%.2f\n",
      sameList, searchedMs, searchedMs / sameList);
  std::printf(
      "what searching adds over the module alone is starting the modules before the "
      "token's on every GetCardStatus (a card may be in their readers), so the ratio "
      "follows what those modules do at start (OpenSC with a reader service, a TPM), not "
      "the search, which the same list named shows costs nothing; a named list also "
      "loads each of its modules once in SetTokenType to check that it is there\n");
  return 0;
}

// A "<key>: <n> kB" line of a /proc file, in KiB; 0 when absent.
long procKib(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return 0;
}

// The module host this process started, 0 when there is none.
pid_t hostProcess() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (procKib(entry.path() / "status", "PPid") == getpid()) return std::stoi(name);
  }
  return 0;
}

int hosted(const std::string& host, const std::string& pin, int count) {
  if (host != "-") pkcs11comp::token::setModuleHostProgram(host);
  const long before = procKib("/proc/self/status", "VmRSS");
  if (pkcs11comp::token::SetTokenType(2) != 0 && failed("SetTokenType")) return 1;
  if (pkcs11comp::token::GetCardStatus() != 0 && failed("GetCardStatus")) return 1;
  if (pkcs11comp::token::Login(pin, std::nullopt) != 0 && failed("Login")) return 1;
  if (pkcs11comp::SelectCert(1) != 0 && failed("SelectCert")) return 1;
  const long grown = procKib("/proc/self/status", "VmRSS") - before;
  const pid_t child = hostProcess();
  const std::string rollup = "/proc/" + std::to_string(child) + "/smaps_rollup";
  const long hostRss = child ? procKib(rollup, "Rss") : 0;
  const long hostPss = child ? procKib(rollup, "Pss") : 0;
  const double signUs =
      1000 * medianOf(count, [] {
        return pkcs11comp::SignPKCS7(u"short text to sign") == 0 || !failed("SignPKCS7");
      });
  pkcs11comp::token::Logout();
  const double statusMs = medianOf(count / 10 + 1, [] {
    const bool found =
        pkcs11comp::token::SetTokenType(2) == 0 && pkcs11comp::token::GetCardStatus() == 0;
    pkcs11comp::token::Logout();
    return found || !failed("GetCardStatus");
  });
  if (signUs < 0 || statusMs < 0) return 1;
  std::printf("sign_us=%.1f status_ms=%.3f process_kib=%ld host_rss_kib=%ld host_pss_kib=%ld\n",
              signUs, statusMs, grown, hostRss, hostPss);
  return 0;
}

// The "key=value" fields of a line.
std::map<std::string, double> fieldsOf(const std::string& line) {
  std::map<std::string, double> fields;
  for (std::size_t start = 0; start < line.size();) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string field = line.substr(start, end - start);
    if (const std::size_t equals = field.find('='); equals != std::string::npos) {
      fields[field.substr(0, equals)] = std::atof(field.c_str() + equals + 1);
    }
    start = end + 1;
  }
  return fields;
}

// Starts `program` as p11-kit's client starts a host (this process forks, the child execs it with
// standard input and output on a socket) with the socket's other end closed, so that a host
// ends at its first read, and waits for its end.
bool startAndEnd(const char* program) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDIN_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::execl(program, program, nullptr);
    ::_exit(127);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) != 127;
}

// Each round runs "hosted" in a new process for each side (a process has its module in a host
// or in itself for good), in turn.
int host(const std::string& self, const std::string& program, const std::string& pin, int count,
         int rounds) {
  std::map<std::string, std::vector<double>> inProcess, inHost;
  const auto runOnce = [&](const std::string& side,
                           std::map<std::string, std::vector<double>>& into) {
    const std::string command =
        "'" + self + "' hosted '" + side + "' '" + pin + "' " + std::to_string(count);
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    char line[512] = {};
    if (!output || !std::fgets(line, sizeof line, output.get())) return false;
    for (const auto& [key, value] : fieldsOf(line)) into[key].push_back(value);
    return true;
  };
  bool right = true;
  bench::mediansInTurn(
      rounds, [&] { right = right && runOnce("-", inProcess); },
      [&] { right = right && runOnce(program, inHost); });
  if (!right) return !failed("a hosted run");
  const auto of = [](std::map<std::string, std::vector<double>>& side, const char* key) {
    return bench::median(side[key]);
  };
  std::printf(
      "SignPKCS7:    in process %.1f us, through the host %.1f us, ratio %.2f "
      "(target <= 1.3)\n",
      of(inProcess, "sign_us"), of(inHost, "sign_us"),
      of(inHost, "sign_us") / of(inProcess, "sign_us"));
  std::printf(
      "card status:  in process %.2f ms, fresh host %.2f ms, %.2f ms more "
      "(target <= 10)\n",
      of(inProcess, "status_ms"), of(inHost, "status_ms"),
      of(inHost, "status_ms") - of(inProcess, "status_ms"));
  std::printf(
      "card session: in process +%.0f KiB; with a host +%.0f KiB here, host %.0f KiB "
      "RSS, %.0f KiB PSS\n",
      of(inProcess, "process_kib"), of(inHost, "process_kib"), of(inHost, "host_rss_kib"),
      of(inHost, "host_pss_kib"));
  constexpr char kTrue[] = "/bin/true";
  const auto [trueMs, hostMs] = bench::mediansInTurn(
      count, [&] { right = right && startAndEnd(kTrue); },
      [&] { right = right && startAndEnd(program.c_str()); });
  if (!right) return !failed("starting the host");
  std::printf(
      "host start:   fork, exec and end of %s %.2f ms, of the host with no module %.2f ms, "
      "ratio %.2f; the rest of a fresh host is p11-kit's client forking the caller, the RPC's "
      "first call and the module's own load, start and confinement\n",
      kTrue, trueMs, hostMs, hostMs / trueMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto number = [&](std::size_t i) { return std::atoi(args[i].c_str()); };
  if (args.size() == 4 && args[0] == "bigfile") return bigFile(args[1], args[2], args[3]);
  if (args.size() == 5 && args[0] == "digest") return digest(args[1], args[2], args[3], number(4));
  if (args.size() == 3 && args[0] == "pkcs7") return pkcs7(args[1], number(2));
  if (args.size() == 3 && args[0] == "search") return search(args[1], number(2));
  if (args.size() == 4 && args[0] == "hosted") return hosted(args[1], args[2], number(3));
  if (args.size() == 5 && args[0] == "host") {
    return host(argv[0], args[1], args[2], number(3), number(4));
  }
  std::fprintf(stderr,
               "usage: token_bench digest PFX PASSWORD FILE ROUNDS | pkcs7 PIN ROUNDS | "
               "search PIN ROUNDS | host HOST PIN COUNT ROUNDS | bigfile PFX PASSWORD FILE | "
               "hosted HOST|- PIN COUNT\n");
  return 2;
}
