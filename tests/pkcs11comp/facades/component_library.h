#pragma once
// ZovaPkcs11ATX.dll loaded from the agent directory with dlopen, as the agent loads it, and
// the openssl command line as the independent judge of its signatures.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "tests/pkcs11comp/facades/signer_fixture.h"

namespace facades_test {

inline std::string libraryPath() {
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  return std::string(dir ? dir : ".") + "/ZovaPkcs11ATX.dll";
}

// One loaded instance of the library and typed calls of its exports.
class Component {
 public:
  Component() : library_(platform::SharedLibrary::open(libraryPath())) {
    if (!library_) ADD_FAILURE() << library_.error();
  }

  std::int32_t number(const char* name) { return bind<std::int32_t (*)()>(name)(); }
  std::int32_t number(const char* name, std::int32_t a) {
    return bind<std::int32_t (*)(std::int32_t)>(name)(a);
  }
  std::int32_t number(const char* name, const char16_t* a) {
    return bind<std::int32_t (*)(const char16_t*)>(name)(a);
  }
  std::int32_t number(const char* name, const char16_t* a, const char16_t* b) {
    return bind<std::int32_t (*)(const char16_t*, const char16_t*)>(name)(a, b);
  }
  std::int32_t number(const char* name, const char16_t* a, std::int32_t b) {
    return bind<std::int32_t (*)(const char16_t*, std::int32_t)>(name)(a, b);
  }
  // A text getter's result; also checks that the result is a BSTR (never null).
  std::u16string text(const char* name) {
    const platform::UniqueBstr result(bind<BSTR (*)()>(name)());
    EXPECT_NE(result, nullptr) << name;
    return result ? std::u16string(result.get(), SysStringLen(result.get())) : u"<null>";
  }
  std::string narrow(const char* name) { return platform::toUtf8(text(name)); }

  // From now on the lines the library has for the agent's log are kept, not written to
  // standard error; logged() hands them over, one a line.
  void keepLog() {
    bind<void (*)(void (*)(void*, const char*), void*)>("SetDiagnosticSink")(
        [](void* log, const char* line) {
          *static_cast<std::string*>(log) += line + std::string("\n");
        },
        &log_);
  }
  std::string logged() { return std::exchange(log_, {}); }

  // Logs in with the fixture's PFX and selects its certificate.
  void openPfx(const SignerFolder& folder) {
    number("SetTokenType", 1);
    const auto path = platform::toUtf16(folder.pfx().string());
    ASSERT_EQ(number("Login", kPfxPassword16, path.c_str()), 0) << narrow("GetErrorMsg");
    ASSERT_EQ(number("SelectCert", 1), 0) << narrow("GetErrorMsg");
  }

 private:
  template <typename F>
  F bind(const char* name) {
    auto function = library_.function<F>(name);
    if (!function) throw std::runtime_error(std::string("no export ") + name);
    return function;
  }
  std::string log_;  // outlives the library, which may write to it until unloaded
  platform::SharedLibrary library_;
};

// The content of a Base64 PKCS#7 SignedData, as `openssl cms -verify` (no chain check)
// reads it, with `detachedContent` for a detached one; fails the test when OpenSSL does not
// accept the signature.
inline std::string verifiedContentByOpenssl(const SignerFolder& folder, const std::string& base64,
                                            const std::string& detachedContent = {}) {
  const auto in = folder.root() / "signed.b64";
  std::ofstream(in) << base64 << "\n";
  const std::string content = detachedContent.empty() ? "" : " -content '" + detachedContent + "'";
  bool ok = false;
  const std::string output =
      run("openssl base64 -d -A -in '" + in.string() +
              "' | openssl cms -verify -noverify -inform DER -binary" + content + " 2>/dev/null",
          &ok);
  EXPECT_TRUE(ok) << "openssl cms -verify refused the signature";
  return output;
}

}  // namespace facades_test
