#pragma once
// Helpers of the certificate component's tests: a private temporary folder, and certificates
// and PFX files made by the openssl command-line tool.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace capicomp::test {

using TempDir = nuvarel::test_support::TempFolder;

// Points HOME and the user's data directory at `home` while the object lives (declare it
// before a component, which reads them when it is made). With `sharedSettingsTag`, also the
// runtime directory, and the shared settings get a namespace of their own named by the tag.
class PrivateHome {
 public:
  explicit PrivateHome(const TempDir& home);
  PrivateHome(const TempDir& home, const std::string& sharedSettingsTag);
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  void set(const char* name, const std::string& value);

  std::vector<std::pair<const char*, std::string>> saved_;
};

// Runs a shell command; fails the test (and returns false) when it does not exit with 0.
bool run(const std::string& command);
// What a shell command prints on standard output.
std::string outputOf(const std::string& command);
std::vector<std::uint8_t> readBytes(const std::string& path);
void writeText(const std::string& path, const std::string& text);

struct CertSpec {
  std::string name;     // file stem in the folder: <name>.key, <name>.pem, <name>.der
  std::string subject;  // openssl form, e.g. "/C=DE/O=Org/CN=Alice"
  std::string keyUsage = "digitalSignature,nonRepudiation";  // empty: no extension
  std::string serial = "0x0A1B";
  std::string notBefore = "20240101000000Z";
  std::string notAfter = "20340101000000Z";
  std::string issuer = "";  // name of an earlier CertSpec that signs it; empty: self-signed
  bool ca = false;
};

// The certificate authority that issues the tests' certificates (the store search passes
// over self-signed ones): "ca" in the folder it is made in.
inline const CertSpec kRootCa{.name = "ca",
                              .subject = "/C=DE/O=Org/CN=Root CA",
                              .keyUsage = "keyCertSign,cRLSign",
                              .ca = true};

// Makes the key and certificate of `spec` in `dir` with openssl and returns the DER.
std::vector<std::uint8_t> makeCert(const TempDir& dir, const CertSpec& spec);

}  // namespace capicomp::test
