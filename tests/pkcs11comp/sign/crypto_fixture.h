#pragma once
// Keys, certificates, temporary folders and the openssl command line for the signing,
// verification and encryption tests.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ossl.h"
#include "tests/support/der_builder.h"
#include "tests/support/temp_folder.h"

namespace pkcs11comp::testing {

using Bytes = std::vector<std::uint8_t>;

struct Identity {
  ossl::Ptr<EVP_PKEY> key;
  ossl::Ptr<X509> certificate;
};

enum class KeyKind { kRsa2048, kEcP256 };

struct IdentityOptions {
  KeyKind kind = KeyKind::kRsa2048;
  std::string commonName = "Signer";
  long serial = 0x8F01;
  long validFromDays = -1;  // relative to now
  long validToDays = 365;
  std::size_t commentBytes = 0;  // a comment extension of this size makes the DER larger
};

// A self-signed certificate with its key.
Identity makeIdentity(const IdentityOptions& options = {});

Bytes certificateDer(X509* certificate);
// PEM files of the identity in `folder`: <name>.crt and <name>.key.
void writePem(const Identity& identity, const std::string& folder, const std::string& name);

using TempFolder = nuvarel::test_support::TempFolder;

void writeFile(const std::string& path, const Bytes& content);
void writeFile(const std::string& path, const std::string& content);
Bytes readFile(const std::string& path);

struct CommandResult {
  int status = -1;     // 0 when the command succeeded
  std::string output;  // standard output and standard error
};
// Runs `command` through the shell.
CommandResult run(const std::string& command);

Bytes bytesOf(const std::string& text);
using nuvarel::test_support::der::hex;

}  // namespace pkcs11comp::testing
