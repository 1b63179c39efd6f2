// Timings of the token component's signatures, driven by run.sh:
//   token_bench bigfile PFX PASSWORD FILE   SignPKCS7ByBigFile of FILE with a PFX key
//   token_bench pkcs7 PIN COUNT             SignPKCS7 of a short text on the first token
//   token_bench csign MODULE PIN COUNT      bare C_Sign of a DigestInfo on the same key
//   token_bench sequence PIN COUNT          a page's whole token sequence, SetTokenType to
//                                           Logout, COUNT times
//   token_bench hosted HOST|- PIN COUNT     the module through the module host program HOST,
//                                           or in this process for "-": prints the median
//                                           SignPKCS7 ("sign_us"), the median SetTokenType
//                                           with GetCardStatus on a fresh module ("status_ms"),
//                                           what this process grew by for a logged-in card
//                                           ("process_kib") and the host's memory
//                                           ("host_rss_kib", "host_pss_kib"; 0 in process)
// The others print "seconds=<s> maxrss_kib=<k>" for their timed part. The PKCS#11 runs need
// SOFTHSM2_CONF set by the caller, and NUVAREL_PKCS11_MODULES unless the component is to
// search for its modules.
#include <p11-kit/pkcs11.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/sign/sign_pkcs7.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/host_availability.h"
#include "pkcs11comp/token/token_layer.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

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

int bigFile(const std::string& pfx, const std::string& password, const std::string& file) {
  pkcs11comp::token::SetTokenType(1);
  if (pkcs11comp::token::Login(password, pfx) != 0 && failed("Login")) return 1;
  if (pkcs11comp::SelectCert(1) != 0 && failed("SelectCert")) return 1;
  const std::u16string path = platform::toUtf16(file);
  return report([&] { return pkcs11comp::SignPKCS7ByBigFile(path) == 0 || !failed("sign"); });
}

int pkcs7(const std::string& pin, int count) {
  pkcs11comp::token::SetTokenType(2);
  if (pkcs11comp::token::GetCardStatus() != 0 && failed("GetCardStatus")) return 1;
  if (pkcs11comp::token::Login(pin, std::nullopt) != 0 && failed("Login")) return 1;
  if (pkcs11comp::SelectCert(1) != 0 && failed("SelectCert")) return 1;
  const int status = report([&] {
    for (int i = 0; i < count; ++i) {
      if (pkcs11comp::SignPKCS7(u"short text to sign") != 0) return !failed("SignPKCS7");
    }
    return true;
  });
  // Releases the module while SoftHSM2's own globals still exist.
  pkcs11comp::token::Logout();
  return status;
}

// Module discovery, the module's initialisation and the slot reading happen in every round.
int sequence(const std::string& pin, int count) {
  return report([&] {
    for (int i = 0; i < count; ++i) {
      if (pkcs11comp::token::SetTokenType(2) != 0) return !failed("SetTokenType");
      if (pkcs11comp::token::GetCardStatus() != 0) return !failed("GetCardStatus");
      if (pkcs11comp::token::Login(pin, std::nullopt) != 0) return !failed("Login");
      if (pkcs11comp::SelectCert(1) != 0) return !failed("SelectCert");
      if (pkcs11comp::SignPKCS7(u"short text to sign") != 0) return !failed("SignPKCS7");
      if (pkcs11comp::token::Logout() != 0) return !failed("Logout");
    }
    return true;
  });
}

using Clock = std::chrono::steady_clock;

template <typename Duration>
double medianOf(int count, const std::function<bool()>& step) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!step()) return -1;
    times.push_back(
        std::chrono::duration<double, typename Duration::period>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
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
  const double signUs = medianOf<std::chrono::microseconds>(count, [] {
    return pkcs11comp::SignPKCS7(u"short text to sign") == 0 || !failed("SignPKCS7");
  });
  pkcs11comp::token::Logout();
  const double statusMs = medianOf<std::chrono::milliseconds>(count / 10 + 1, [] {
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

// The SHA-256 DigestInfo of 32 zero bytes, as the PKCS#7 path would hand to the token.
std::vector<CK_BYTE> digestInfo() {
  std::vector<CK_BYTE> info{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  info.resize(info.size() + 32, 0);
  return info;
}

int bareSign(const std::string& module, const std::string& pin, int count) {
  platform::SharedLibrary library = platform::SharedLibrary::open(module);
  auto getList = library.function<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>("C_GetFunctionList");
  CK_FUNCTION_LIST_PTR p11 = nullptr;
  if (!getList || getList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK) return 1;
  CK_ULONG slotCount = 0;
  p11->C_GetSlotList(CK_TRUE, nullptr, &slotCount);
  std::vector<CK_SLOT_ID> slots(slotCount);
  if (slotCount == 0 || p11->C_GetSlotList(CK_TRUE, slots.data(), &slotCount) != CKR_OK) return 1;
  CK_SESSION_HANDLE session = 0;
  if (p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                         &session) != CKR_OK ||
      p11->C_Login(session, CKU_USER,
                   reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                   pin.size()) != CKR_OK) {
    return 1;
  }
  // The key SelectCert(1) chooses on the provisioned token.
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  char id[] = "HICERT";
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id, 6}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  p11->C_FindObjectsInit(session, pattern, 2);
  p11->C_FindObjects(session, &key, 1, &found);
  p11->C_FindObjectsFinal(session);
  if (found != 1) return 1;

  std::vector<CK_BYTE> info = digestInfo();
  int status = report([&] {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> signature(512);
    for (int i = 0; i < count; ++i) {
      CK_ULONG length = signature.size();
      if (p11->C_SignInit(session, &mechanism, key) != CKR_OK ||
          p11->C_Sign(session, info.data(), info.size(), signature.data(), &length) != CKR_OK) {
        return false;
      }
    }
    return true;
  });
  p11->C_Logout(session);
  p11->C_CloseSession(session);
  p11->C_Finalize(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "bigfile") return bigFile(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "pkcs7") return pkcs7(args[1], std::atoi(args[2].c_str()));
  if (args.size() == 3 && args[0] == "sequence") {
    return sequence(args[1], std::atoi(args[2].c_str()));
  }
  if (args.size() == 4 && args[0] == "hosted") {
    return hosted(args[1], args[2], std::atoi(args[3].c_str()));
  }
  if (args.size() == 4 && args[0] == "csign") {
    return bareSign(args[1], args[2], std::atoi(args[3].c_str()));
  }
  std::fprintf(stderr,
               "usage: token_bench bigfile PFX PASSWORD FILE | pkcs7 PIN COUNT | "
               "csign MODULE PIN COUNT | sequence PIN COUNT | hosted HOST|- PIN COUNT\n");
  return 2;
}
