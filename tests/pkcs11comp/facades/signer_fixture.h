#pragma once
// A private folder (HOME and XDG folders point into it) holding a PFX file made by the
// openssl command line: an RSA signing certificate whose subject has UTF-8 Chinese names.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/command.h"
#include "tests/support/soft_token.h"

namespace facades_test {

inline constexpr char kPfxPassword[] = "pfx-pass-1234";
inline constexpr char16_t kPfxPassword16[] = u"pfx-pass-1234";
// As the component writes it: short names, "," between entries, in the order of the name.
inline constexpr char16_t kSubject[] = u"C=TW,O=\u6e2c\u8a66\u516c\u53f8,CN=\u738b\u5c0f\u660e";

using nuvarel::test_support::run;

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class SignerFolder {
 public:
  SignerFolder() {
    char pattern[] = "/tmp/nuvarel-facades-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      setenv(name, root_.c_str(), 1);
    }
    const std::string dir = root_.string();
    bool ok = false;
    run("cd '" + dir +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
            "-days 30 -utf8 -subj '/C=TW/O=\xe6\xb8\xac\xe8\xa9\xa6\xe5\x85\xac\xe5\x8f\xb8"
            "/CN=\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e' "
            "-addext keyUsage=critical,digitalSignature,nonRepudiation 2>&1 && "
            "openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.pfx -passout pass:" +
            std::string(kPfxPassword) + " 2>&1",
        &ok);
    if (!ok) throw std::runtime_error("openssl could not make the signer's PFX");
  }
  SignerFolder(const SignerFolder&) = delete;
  SignerFolder& operator=(const SignerFolder&) = delete;
  ~SignerFolder() { std::filesystem::remove_all(root_); }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path pfx() const { return root_ / "signer.pfx"; }
  std::filesystem::path cert() const { return root_ / "cert.pem"; }

 private:
  std::filesystem::path root_;
};

// A SoftHSM2 token with its own PIN, found by the component through SOFTHSM2_CONF and the
// module list setting.
class TokenFolder {
 public:
  static constexpr char kPin[] = "4711";
  static constexpr char16_t kPin16[] = u"4711";

  TokenFolder() { setenv("NUVAREL_PKCS11_MODULES", nuvarel::test_support::SoftToken::kModule, 1); }

 private:
  nuvarel::test_support::SoftToken token_{{.pin = kPin}};
};

}  // namespace facades_test
