#pragma once
// The certificate component's enrolment in a private home: a component object of either
// build, its key records and containers, requests checked and certificates issued by the
// openssl command-line tool.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capicomp/state/component.h"
#include "platform/store/registry.h"
#include "test_support.h"

namespace capicomp::test {

// Standard output of a shell command (standard error joined), and its exit status.
struct CommandOutput {
  int status = -1;
  std::string text;
};
CommandOutput capture(const std::string& command);

class EnrolmentTest : public ::testing::Test {
 protected:
  // The key records under the primary build's registry path, by container name.
  std::vector<std::string> recordNames(const char* path = "Software\\MERO\\QrbVurmoATL");
  platform::RegistryValue recordValue(const std::string& container, const char* value,
                                      const char* path = "Software\\MERO\\QrbVurmoATL");
  // Writes `base64` as a PEM request file and returns its path.
  std::string requestFile(const std::string& name, const std::string& base64);
  // A certificate for the request in `csrPath`, issued by the CertSpec `issuer` made earlier in
  // the home folder with makeCert; returns the DER.
  std::vector<std::uint8_t> issue(const std::string& name, const std::string& csrPath,
                                  const std::string& issuer);
  // Makes the registry unusable: its database file becomes a folder.
  void breakRegistry();

  TempDir home_;
  PrivateHome privateHome_{home_};
};

}  // namespace capicomp::test
