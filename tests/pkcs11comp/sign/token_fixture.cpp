#include "tests/pkcs11comp/sign/token_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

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

const ProvisionedToken& ProvisionedToken::get() {
  static const ProvisionedToken token;
  return token;
}

ProvisionedToken::ProvisionedToken() {
  for (const char* variable :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    setenv(variable, folder_.path().c_str(), 1);
  }
  const char* source = std::getenv("NUVAREL_SOURCE_DIR");
  if (source == nullptr) throw std::runtime_error("NUVAREL_SOURCE_DIR is not set");
  const CommandResult provisioned =
      run(std::string(source) + "/tools/provision-token.sh " + folder_.file("token") + " --pin " +
          pin_ + " --pfx-password " + pfxPassword_);
  if (provisioned.status != 0) {
    throw std::runtime_error("provisioning the SoftHSM2 token failed:\n" + provisioned.output);
  }
  setenv("SOFTHSM2_CONF", file("softhsm2.conf").c_str(), 1);
  setenv(token::kModuleListVariable, "/usr/lib/softhsm/libsofthsm2.so", 1);
}

int enterTokenMode() {
  const ProvisionedToken& token = ProvisionedToken::get();
  if (int code = token::SetTokenType(2)) return code;
  if (int code = token::GetCardStatus()) return code;
  if (int code = token::Login(token.pin(), std::nullopt)) return code;
  return SelectCert(1);
}

int enterPfxMode(const std::string& pfxFile) {
  const ProvisionedToken& token = ProvisionedToken::get();
  if (int code = token::SetTokenType(1)) return code;
  if (int code = token::Login(token.pfxPassword(), token.file(pfxFile))) return code;
  return SelectCert(1);
}

}  // namespace pkcs11comp::testing
