// The page's signing sequence through the running agent against the same component calls
// made directly on the library, driven by run.sh:
//   facades_bench PIN COUNT
// Needs NUVAREL_AGENT_DIR (the built agent directory), SOFTHSM2_CONF and
// NUVAREL_PKCS11_MODULES from the caller. The two ways take turns, sequence by sequence;
// prints the median time of one sequence both ways and their ratio. Each sequence must give
// back the signed text from its own signature.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/kept_alive_client.h"
#include "bench/support/timings.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "tests/agent/server/agent_process.h"

namespace {

using bench::Clock;
using bench::millisecondsSince;
constexpr char16_t kText[] = u"Text signed by the benchmark, \u7c3d\u7f72";

// What GetVerifiedContent gives back for kText: Base64 of its UTF-16LE code units.
std::string verifiedContent() {
  std::string bytes;
  for (const char16_t unit : std::u16string_view(kText)) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(base64.data()),
      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()))));
  return base64;
}

std::string percentEncode(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

// One bridge request after another, as a page's fetch calls: one kept-alive connection,
// opened again when the agent closes it.
class AgentCaller {
 public:
  explicit AgentCaller(std::uint16_t port) : port_(port) {}

  // The page the requests come from. Each sequence opens a session, and the agent holds only
  // so many for one page, so each sequence stands for a page of its own.
  void setOrigin(std::string origin) {
    origin_ = std::move(origin);
    client_.setOrigin(origin_);
  }

  // The text of the answer ||code||text||; exits on a failure.
  std::string ask(const std::string& query) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connected_) connected_ = client_.connect(port_, origin_);
      if (connected_) {
        const std::string body = client_.ask(query);
        if (!body.empty()) return body.substr(5, body.size() - 7);
      }
      client_ = {};
      connected_ = false;
    }
    std::fprintf(stderr, "no answer to %s\n", query.substr(0, 60).c_str());
    std::exit(1);
  }
  std::string call(const std::string& token, const std::string& name,
                   const std::vector<std::string>& params = {}) {
    std::string query = "ExecMethod=" + name + "&DLLToken=" + token;
    for (std::size_t i = 0; i < params.size(); ++i) {
      query += "&Param" + std::to_string(i + 1) + "=" + percentEncode(params[i]);
    }
    return ask(query);
  }

 private:
  std::uint16_t port_;
  std::string origin_ = "https://page-0.example";
  bench::KeptAliveClient client_;
  bool connected_ = false;
};

void expect(const char* step, const std::string& result, const std::string& wanted) {
  if (result != wanted) {
    std::fprintf(stderr, "%s answered %s\n", step, result.c_str());
    std::exit(1);
  }
}
void expectZero(const char* step, const std::string& result) { expect(step, result, "0"); }

struct AgentTimes {
  double sequence = 0;  // the whole sequence
  double open = 0;      // of which InitDLL: validating, copying and loading the library
};

AgentTimes throughAgent(AgentCaller& agent, const std::string& pin) {
  const std::string text = platform::toUtf8(kText), content = verifiedContent();
  const auto start = Clock::now();
  const std::string token = agent.ask("InitDLL=ZovaPkcs11ATX.dll");
  const double open = millisecondsSince(start);
  expectZero("SetTokenType", agent.call(token, "SetTokenType", {"2"}));
  expectZero("GetCardStatus", agent.call(token, "GetCardStatus"));
  expectZero("Login", agent.call(token, "Login", {pin}));
  expectZero("SelectCert", agent.call(token, "SelectCert", {"1"}));
  expectZero("SignPKCS7", agent.call(token, "SignPKCS7", {text}));
  const std::string signature = agent.call(token, "GetPKCS7Data");
  expectZero("VerifyPKCS7", agent.call(token, "VerifyPKCS7", {signature}));
  expect("GetVerifiedContent", agent.call(token, "GetVerifiedContent"), content);
  expectZero("Logout", agent.call(token, "Logout"));
  return {millisecondsSince(start), open};
}

// The same calls on the library loaded directly; only the calls are timed.
class BareComponent {
 public:
  BareComponent()
      : library_(platform::SharedLibrary::open(std::string(std::getenv("NUVAREL_AGENT_DIR")) +
                                               "/ZovaPkcs11ATX.dll")) {
    if (!library_) {
      std::fprintf(stderr, "%s\n", library_.error().c_str());
      std::exit(1);
    }
  }

  double sequence(const std::string& pin) {
    const auto pin16 = platform::toUtf16(pin);
    const std::string wanted = verifiedContent();
    double total = 0;
    const auto timed = [&](const char* step, const std::function<int()>& call) {
      const auto start = Clock::now();
      const int result = call();
      total += millisecondsSince(start);
      if (result != 0) {
        std::fprintf(stderr, "%s answered %d\n", step, result);
        std::exit(1);
      }
    };
    timed("SetTokenType", [&] { return get<int (*)(int)>("SetTokenType")(2); });
    timed("GetCardStatus", [&] { return get<int (*)()>("GetCardStatus")(); });
    timed("Login", [&] {
      return get<int (*)(const char16_t*, const char16_t*)>("Login")(pin16.c_str(), nullptr);
    });
    timed("SelectCert", [&] { return get<int (*)(int)>("SelectCert")(1); });
    timed("SignPKCS7", [&] { return get<int (*)(const char16_t*)>("SignPKCS7")(kText); });
    platform::UniqueBstr signature;
    timed("GetPKCS7Data", [&] {
      signature.reset(get<BSTR (*)()>("GetPKCS7Data")());
      return signature && SysStringLen(signature.get()) > 0 ? 0 : -1;
    });
    timed("VerifyPKCS7",
          [&] { return get<int (*)(const char16_t*)>("VerifyPKCS7")(signature.get()); });
    timed("GetVerifiedContent", [&] {
      const platform::UniqueBstr content(get<BSTR (*)()>("GetVerifiedContent")());
      const bool right =
          content && platform::toUtf8({content.get(), SysStringLen(content.get())}) == wanted;
      return right ? 0 : -1;
    });
    timed("Logout", [&] { return get<int (*)()>("Logout")(); });
    return total;
  }

 private:
  template <typename F>
  F get(const char* name) {
    return library_.function<F>(name);
  }
  platform::SharedLibrary library_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=DIR %s PIN COUNT\n", argv[0]);
    return 2;
  }
  const std::string pin = argv[1];
  const int count = std::atoi(argv[2]);

  agent::testing::AgentProcess process;
  process.writeSettings();
  process.start();
  if (!process.waitUntilServing(process.basePort)) {
    std::fprintf(stderr, "the agent did not start:\n%s\n", process.standardError().c_str());
    return 1;
  }
  AgentCaller agent(process.basePort);
  BareComponent bare;
  throughAgent(agent, pin);  // warm-up: first loads, first TLS session
  bare.sequence(pin);

  std::vector<double> agentMs, openMs, pastOpenMs, bareMs;
  int pages = 0;
  const auto viaAgent = [&] {
    agent.setOrigin("https://page-" + std::to_string(++pages) + ".example");
    const AgentTimes times = throughAgent(agent, pin);
    agentMs.push_back(times.sequence);
    openMs.push_back(times.open);
    pastOpenMs.push_back(times.sequence - times.open);
  };
  const auto direct = [&] { bareMs.push_back(bare.sequence(pin)); };
  bench::inTurn(count, viaAgent, direct);
  const double bareMedian = bench::median(bareMs);
  std::printf("signing sequence, %d each way taking turns, medians:\n", count);
  std::printf("the component calls, direct:        %.3f ms\n", bareMedian);
  std::printf("through the agent:                  %.3f ms\n", bench::median(agentMs));
  std::printf("  of which InitDLL:                 %.3f ms\n", bench::median(openMs));
  std::printf("ratio agent / direct:               %.2f\n", bench::median(agentMs) / bareMedian);
  // The direct calls load the library once; the agent validates, copies and loads it for
  // every session.
  std::printf("ratio without InitDLL:              %.2f\n", bench::median(pastOpenMs) / bareMedian);
  return 0;
}
