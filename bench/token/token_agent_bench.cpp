// A page's whole token sequence through the agent (its module in a module host) against a C
// program doing the same PKCS#11 work on the module it loads itself; run.sh starts the agent:
//   token_agent_bench AGENT_PORT MODULE PIN ROUNDS
// Ours: SetTokenType 2, GetCardStatus, Login, SelectCert 1, SignPKCS7 of a short text, Logout,
// each a call on one kept-alive connection, every answer checked. The direct program, in this
// process: C_Initialize, the slots and their tokens, a session, C_Login, the certificates
// (found, read and decoded) and the private keys with their public values, the key whose
// modulus is the signing certificate's, C_Sign of the text's SHA-256 DigestInfo, C_Logout,
// C_CloseSession, C_Finalize. Rounds alternate which goes first; medians. Then SelectCert
// against a getter's call (GetSelectedCertSerial) in the same session, medians of calls: the
// first selection after a login (which reads the token) and the ones after it (from what the
// token told).
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/kept_alive_client.h"
#include "bench/support/shell.h"
#include "bench/support/timings.h"
#include "platform/ossl.h"
#include "platform/shared_library.h"

namespace {

using bench::fail;

constexpr char kComponent[] = "ZovaPkcs11ATX.dll";
constexpr char kText[] = "short text to sign";
constexpr char kSuccess[] = "||0||0||";
constexpr int kSelections = 200;

class AgentSession {
 public:
  AgentSession(std::uint16_t port) {
    if (!client_.connect(port)) fail("cannot connect to the agent");
    token_ = client_.open(kComponent);
    if (token_.empty()) fail("the agent opened no session on " + std::string(kComponent));
  }
  std::string ask(const std::string& method, const std::string& parameter = {}) {
    std::string query = "ExecMethod=" + method + "&DLLToken=" + token_;
    if (!parameter.empty()) query += "&Param1=" + parameter;
    return client_.ask(query);
  }
  // Calls an operation that must answer 0; its milliseconds.
  double timed(const std::string& method, const std::string& parameter = {}) {
    const auto start = bench::Clock::now();
    const std::string answer = ask(method, parameter);
    const double took = bench::millisecondsSince(start);
    if (answer != kSuccess) fail(method + " answered " + answer + ": " + ask("GetErrorMsg"));
    return took;
  }

 private:
  bench::KeptAliveClient client_;
  std::string token_;
};

struct Step {
  const char* method;
  std::string parameter;
};

// The C program's side.
class DirectProgram {
 public:
  DirectProgram(const std::string& module, std::string pin)
      : library_(platform::SharedLibrary::open(module)), pin_(std::move(pin)) {
    const auto getList =
        library_.function<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>("C_GetFunctionList");
    if (!getList || getList(&p11_) != CKR_OK) fail("cannot load " + module);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(kText), std::strlen(kText), digest);
    digestInfo_ = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    digestInfo_.insert(digestInfo_.end(), digest, digest + sizeof digest);
  }

  // The phases of a sequence, as `sequence` times them.
  static constexpr const char* kPhases[] = {"C_Initialize and slots", "session and C_Login",
                                            "certificates and keys", "C_Sign",
                                            "C_Logout to C_Finalize"};
  std::vector<double> phaseTimes[std::size(kPhases)];

  void sequence() {
    auto start = bench::Clock::now();
    const auto phaseEnds = [&](std::size_t phase) {
      phaseTimes[phase].push_back(bench::millisecondsSince(start));
      start = bench::Clock::now();
    };
    require(p11_->C_Initialize(nullptr), "C_Initialize");
    CK_INFO info{};
    require(p11_->C_GetInfo(&info), "C_GetInfo");
    const CK_SLOT_ID slot = tokenSlot();
    phaseEnds(0);
    CK_SESSION_HANDLE session = 0;
    require(
        p11_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
        "C_OpenSession");
    require(p11_->C_Login(session, CKU_USER,
                          reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin_.data())),
                          pin_.size()),
            "C_Login");
    phaseEnds(1);
    const CK_OBJECT_HANDLE key = signingKey(session);
    phaseEnds(2);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> signature(512);
    CK_ULONG length = signature.size();
    require(p11_->C_SignInit(session, &mechanism, key), "C_SignInit");
    require(
        p11_->C_Sign(session, digestInfo_.data(), digestInfo_.size(), signature.data(), &length),
        "C_Sign");
    phaseEnds(3);
    require(p11_->C_Logout(session), "C_Logout");
    require(p11_->C_CloseSession(session), "C_CloseSession");
    require(p11_->C_Finalize(nullptr), "C_Finalize");
    phaseEnds(4);
  }

 private:
  static void require(CK_RV rv, const char* call) {
    if (rv != CKR_OK)
      fail(std::string("direct program: ") + call + " answered " + std::to_string(rv));
  }

  // The first slot with an initialised token that needs a login.
  CK_SLOT_ID tokenSlot() {
    CK_ULONG count = 0;
    require(p11_->C_GetSlotList(CK_FALSE, nullptr, &count), "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    require(p11_->C_GetSlotList(CK_FALSE, slots.data(), &count), "C_GetSlotList");
    for (CK_SLOT_ID slot : slots) {
      CK_SLOT_INFO slotInfo{};
      CK_TOKEN_INFO tokenInfo{};
      require(p11_->C_GetSlotInfo(slot, &slotInfo), "C_GetSlotInfo");
      if ((slotInfo.flags & CKF_TOKEN_PRESENT) &&
          p11_->C_GetTokenInfo(slot, &tokenInfo) == CKR_OK &&
          (tokenInfo.flags & CKF_TOKEN_INITIALIZED) && (tokenInfo.flags & CKF_LOGIN_REQUIRED)) {
        return slot;
      }
    }
    fail("direct program: no token");
  }

  std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) {
    CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    require(p11_->C_FindObjectsInit(session, pattern, 1), "C_FindObjectsInit");
    std::vector<CK_OBJECT_HANDLE> handles(64);
    CK_ULONG found = 0;
    require(p11_->C_FindObjects(session, handles.data(), handles.size(), &found), "C_FindObjects");
    handles.resize(found);
    require(p11_->C_FindObjectsFinal(session), "C_FindObjectsFinal");
    return handles;
  }

  // The latest digital-signature certificate's key, matched by modulus as the component does.
  CK_OBJECT_HANDLE signingKey(CK_SESSION_HANDLE session) {
    std::map<std::vector<unsigned char>, CK_OBJECT_HANDLE> keys;
    for (CK_OBJECT_HANDLE key : find(session, CKO_PRIVATE_KEY)) {
      std::vector<unsigned char> modulus(1024), exponent(16), id(256), label(256);
      CK_KEY_TYPE type = 0;
      CK_ATTRIBUTE attributes[] = {{CKA_MODULUS, modulus.data(), modulus.size()},
                                   {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
                                   {CKA_ID, id.data(), id.size()},
                                   {CKA_LABEL, label.data(), label.size()},
                                   {CKA_KEY_TYPE, &type, sizeof type}};
      p11_->C_GetAttributeValue(session, key, attributes, 5);
      if (type != CKK_RSA || attributes[0].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
      modulus.resize(attributes[0].ulValueLen);
      keys[modulus] = key;
    }
    CK_OBJECT_HANDLE chosen = 0;
    long chosenTime = 0;
    for (CK_OBJECT_HANDLE cert : find(session, CKO_CERTIFICATE)) {
      std::vector<unsigned char> value(4096), id(256), label(256);
      CK_CERTIFICATE_TYPE type = 0;
      CK_ATTRIBUTE attributes[] = {{CKA_CERTIFICATE_TYPE, &type, sizeof type},
                                   {CKA_VALUE, value.data(), value.size()},
                                   {CKA_ID, id.data(), id.size()},
                                   {CKA_LABEL, label.data(), label.size()}};
      require(p11_->C_GetAttributeValue(session, cert, attributes, 4), "C_GetAttributeValue");
      const unsigned char* der = value.data();
      ossl::Ptr<X509> x509(d2i_X509(nullptr, &der, static_cast<long>(attributes[1].ulValueLen)));
      if (!x509 || !(X509_get_key_usage(x509.get()) & KU_DIGITAL_SIGNATURE)) continue;
      BIGNUM* n = nullptr;
      if (!EVP_PKEY_get_bn_param(X509_get0_pubkey(x509.get()), "n", &n)) continue;
      std::vector<unsigned char> modulus(static_cast<std::size_t>(BN_num_bytes(n)));
      BN_bn2bin(n, modulus.data());
      BN_free(n);
      const auto key = keys.find(modulus);
      int days = 0, seconds = 0;
      ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notBefore(x509.get()));
      const long notBefore = days * 86400L + seconds;
      if (key != keys.end() && (!chosen || notBefore > chosenTime)) {
        chosen = key->second;
        chosenTime = notBefore;
      }
    }
    if (!chosen) fail("direct program: no signing key");
    return chosen;
  }

  platform::SharedLibrary library_;
  std::string pin_;
  CK_FUNCTION_LIST_PTR p11_ = nullptr;
  std::vector<CK_BYTE> digestInfo_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: token_agent_bench AGENT_PORT MODULE PIN ROUNDS\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string pin = argv[3];
  const int rounds = std::atoi(argv[4]);
  AgentSession agent(port);
  DirectProgram direct(argv[2], pin);
  const std::vector<Step> steps = {{"SetTokenType", "2"}, {"GetCardStatus", {}}, {"Login", pin},
                                   {"SelectCert", "1"},   {"SignPKCS7", kText},  {"Logout", {}}};
  std::vector<std::vector<double>> stepTimes(steps.size());
  const auto ours = [&] {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      stepTimes[i].push_back(agent.timed(steps[i].method, steps[i].parameter));
    }
  };
  // One of each first: the agent's library copy, the module's files in the page cache.
  ours();
  direct.sequence();
  for (auto& times : stepTimes) times.clear();
  for (auto& times : direct.phaseTimes) times.clear();
  const auto [directMs, oursMs] = bench::mediansInTurn(
      rounds, [&] { direct.sequence(); }, ours);
  std::printf("direct C program, module in process: %.3f ms per sequence\n", directMs);
  std::printf("through the agent, module in a host:  %.3f ms per sequence\n", oursMs);
  std::printf("ratio: %.2f (target <= 1.6)\n", oursMs / directMs);
  std::printf("where the direct program's time goes (medians):");
  for (std::size_t i = 0; i < std::size(DirectProgram::kPhases); ++i) {
    std::printf("%s %s %.3f ms", i ? "," : "", DirectProgram::kPhases[i],
                bench::median(direct.phaseTimes[i]));
  }
  std::printf("\nwhere ours goes (medians of calls):");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::printf("%s %s %.3f ms", i ? "," : "", steps[i].method, bench::median(stepTimes[i]));
  }
  std::printf("\n");
  // GetCardStatus starts a module host and Logout ends it, where the direct program initialises
  // and finalises a module it has loaded already: the rest is the same work on both sides.
  double oursRest = 0, directRest = 0;
  for (std::size_t step : {0, 2, 3, 4}) oursRest += bench::median(stepTimes[step]);
  for (std::size_t phase : {1, 2, 3}) directRest += bench::median(direct.phaseTimes[phase]);
  std::printf(
      "less the module's start and end (ours: GetCardStatus and Logout; direct: "
      "C_Initialize to the slots, C_Logout to C_Finalize): ours %.3f ms, direct %.3f ms, "
      "ratio %.2f\n",
      oursRest, directRest, oursRest / directRest);

  for (const auto& step : std::vector<Step>{{"SetTokenType", "2"}, {"GetCardStatus", {}}}) {
    agent.timed(step.method, step.parameter);
  }
  std::vector<double> first, again, getter;
  for (int round = 0; round < kSelections / 10; ++round) {
    agent.timed("Login", pin);
    first.push_back(agent.timed("SelectCert", "1"));
    for (int i = 0; i < 10; ++i) {
      again.push_back(agent.timed("SelectCert", "1"));
      const auto start = bench::Clock::now();
      if (agent.ask("GetSelectedCertSerial").size() < 8) fail("GetSelectedCertSerial is empty");
      getter.push_back(bench::millisecondsSince(start));
    }
  }
  agent.timed("Logout");
  const double getterMs = bench::median(getter);
  std::printf("getter (GetSelectedCertSerial): %.3f ms a call\n", getterMs);
  std::printf(
      "SelectCert, first after a login: %.3f ms, ratio %.2f to the getter; it reads the "
      "token as the direct program's certificates and keys do (%.3f ms)\n",
      bench::median(first), bench::median(first) / getterMs, bench::median(direct.phaseTimes[2]));
  std::printf("SelectCert, again:               %.3f ms, ratio %.2f to the getter (target <= 3)\n",
              bench::median(again), bench::median(again) / getterMs);
  return 0;
}
