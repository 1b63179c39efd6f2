// Timings of the token component's signatures, driven by run.sh:
//   token_bench bigfile PFX PASSWORD FILE   SignPKCS7ByBigFile of FILE with a PFX key
//   token_bench pkcs7 PIN COUNT             SignPKCS7 of a short text on the first token
//   token_bench csign MODULE PIN COUNT      bare C_Sign of a DigestInfo on the same key
//   token_bench sequence PIN COUNT          a page's whole token sequence, SetTokenType to
//                                           Logout, COUNT times
// Each prints "seconds=<s> maxrss_kib=<k>" for its timed part. The PKCS#11 runs need
// SOFTHSM2_CONF set by the caller, and NUVAREL_PKCS11_MODULES unless the component is to
// search for its modules.
#include <p11-kit/pkcs11.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/sign/sign_pkcs7.h"
#include "pkcs11comp/state/component_state.h"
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
  if (args.size() == 4 && args[0] == "csign") {
    return bareSign(args[1], args[2], std::atoi(args[3].c_str()));
  }
  std::fprintf(stderr,
               "usage: token_bench bigfile PFX PASSWORD FILE | pkcs7 PIN COUNT | "
               "csign MODULE PIN COUNT | sequence PIN COUNT\n");
  return 2;
}
