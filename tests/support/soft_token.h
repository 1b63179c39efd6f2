#pragma once
// A SoftHSM2 token with its certificates and PFX files, made by tools/provision-token.sh in a
// private folder that lives as long as the object. SOFTHSM2_CONF points at it from then on,
// in this process and in the agents it starts.

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace nuvarel::test_support {

struct SoftTokenOptions {
  std::string pin = "1234";
  std::string pfxPassword = "pfx-pass";
  // Where the script also links the module under the component's module names; none when
  // empty.
  std::string linkModules{};
};

class SoftToken {
 public:
  static constexpr char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
  static constexpr char kLabel[] = "NUVAREL TOKEN";

  // Throws with the script's output when it fails (a missing tool included).
  explicit SoftToken(SoftTokenOptions options = {}) : options_(std::move(options)) {
    const char* source = std::getenv("NUVAREL_SOURCE_DIR");
    if (!source) throw std::runtime_error("NUVAREL_SOURCE_DIR is not set");
    std::string command = std::string(source) + "/tools/provision-token.sh '" + path() +
                          "' --pin '" + options_.pin + "' --pfx-password '" + options_.pfxPassword +
                          "'";
    if (!options_.linkModules.empty()) command += " --link-modules '" + options_.linkModules + "'";
    bool ok = false;
    const std::string output = run(command + " 2>&1", &ok);
    if (!ok) throw std::runtime_error("the SoftHSM2 token could not be provisioned:\n" + output);
    setenv("SOFTHSM2_CONF", file("softhsm2.conf").c_str(), 1);
  }
  SoftToken(const SoftToken&) = delete;
  SoftToken& operator=(const SoftToken&) = delete;

  std::string path() const { return folder_.file("token"); }
  // A file the script wrote: sign.crt.der, sign-modern.pfx, ...
  std::string file(const std::string& name) const { return path() + "/" + name; }
  const std::string& pin() const { return options_.pin; }
  const std::string& pfxPassword() const { return options_.pfxPassword; }

 private:
  TempFolder folder_;
  SoftTokenOptions options_;
};

}  // namespace nuvarel::test_support
