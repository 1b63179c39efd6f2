#pragma once
// A software TPM with a tpm2-pkcs11 token, provisioned by tools/provision-tpm-token.sh in a
// private folder for the life of the object: the module's environment is set in this
// process (and so in the agents it starts), and the daemons are stopped by their process
// ids on destruction, or by the script itself should this process die first.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace nuvarel::test_support {

class TpmToken {
 public:
  static constexpr char kModule[] = "/usr/lib/x86_64-linux-gnu/pkcs11/libtpm2_pkcs11.so";
  static constexpr char kLabel[] = "NUVAREL TOKEN";

  // With `keyInTpm` the signing key is made inside the TPM, otherwise imported.
  TpmToken(const std::string& pin, bool keyInTpm) : pin_(pin) {
    bool ok = false;
    const std::string output =
        run(script() + " '" + path() + "' --pin '" + pin + "' --owner " + std::to_string(getpid()) +
                (keyInTpm ? " --key-in-tpm" : "") + " 2>&1",
            &ok);
    if (!ok) throw std::runtime_error("the TPM token could not be provisioned:\n" + output);
    // Lines "export NAME='value'".
    std::ifstream env(file("env.sh"));
    for (std::string line; std::getline(env, line);) {
      const auto equals = line.find('=');
      if (line.rfind("export ", 0) != 0 || equals == std::string::npos) continue;
      setenv(line.substr(7, equals - 7).c_str(),
             line.substr(equals + 2, line.size() - equals - 3).c_str(), 1);
    }
  }
  ~TpmToken() { run(script() + " --stop '" + path() + "' >/dev/null 2>&1"); }
  TpmToken(const TpmToken&) = delete;
  TpmToken& operator=(const TpmToken&) = delete;

  std::string path() const { return folder_.file("tpm"); }
  // A file the script wrote: sign.crt.pem, sign.crt.der, ca.crt.pem, ...
  std::string file(const std::string& name) const { return path() + "/" + name; }
  const std::string& pin() const { return pin_; }

 private:
  static std::string script() {
    const char* source = std::getenv("NUVAREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tools/provision-tpm-token.sh";
  }

  TempFolder folder_;
  std::string pin_;
};

}  // namespace nuvarel::test_support
