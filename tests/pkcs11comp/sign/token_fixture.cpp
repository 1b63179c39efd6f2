/*
 * Gives the signing suites one process-wide token and brings the component into token mode (type
 * 2) or PFX mode (type 1). Both entry functions call provisionedToken() first, because the
 * environment variables must point into its folder before the token layer is used. They then stop
 * at the first non-zero code, so a later step never runs on a failed one. A global gtest
 * environment logs the token out after the last test.
 */
#include "tests/pkcs11comp/sign/token_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/token/token_layer.h"

namespace pkcs11comp::testing {
namespace {

// Releases the token before the process ends: a module still loaded at exit would be
// logged out after SoftHSM2 has torn down its own globals.
class ReleaseTokenAtEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    token::SetTokenType(2);
    token::Logout();
  }
};

[[maybe_unused]] ::testing::Environment* const kReleaseTokenAtEnd =
    ::testing::AddGlobalTestEnvironment(new ReleaseTokenAtEnd);

}  // namespace

const SoftToken& provisionedToken() {
  // The initialiser runs once, so the variables are set before any caller receives the token, and
  // later calls leave the environment alone.
  static const SoftToken& token = []() -> const SoftToken& {
    static const SoftToken provisioned;
    for (const char* variable :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      setenv(variable, provisioned.path().c_str(), 1);
    }
    setenv(token::kModuleListVariable, SoftToken::kModule, 1);
    return provisioned;
  }();
  return token;
}

int enterTokenMode() {
  const SoftToken& token = provisionedToken();
  // The order is fixed: type, card status, login, then certificate selection, each building on the
  // state the previous call left.
  if (int code = token::SetTokenType(2)) return code;
  if (int code = token::GetCardStatus()) return code;
  if (int code = token::Login(token.pin(), std::nullopt)) return code;
  return SelectCert(1);
}

int enterPfxMode(const std::string& pfxFile) {
  const SoftToken& token = provisionedToken();
  if (int code = token::SetTokenType(1)) return code;
  if (int code = token::Login(token.pfxPassword(), token.file(pfxFile))) return code;
  return SelectCert(1);
}

}  // namespace pkcs11comp::testing
