#pragma once
// The agent's self-signed TLS certificate for "localhost": subject and issuer CN=localhost,
// DNS:localhost and IP:127.0.0.1 as subject alternative names (a browser accepts it for both
// addresses once the user trusts it), RSA-2048, valid ten years.

#include <string>
#include <string_view>

namespace agent {

struct LocalhostCertificate {
  std::string certificateDer;
  std::string privateKeyDer;  // unencrypted PKCS#8
};

// A new certificate and key. Throws std::runtime_error with OpenSSL's reason.
LocalhostCertificate makeLocalhostCertificate();

// Whether `certificateDer` is a DER certificate and `privateKeyDer` a DER key of it.
bool isCertificateWithKey(std::string_view certificateDer, std::string_view privateKeyDer);

// Writes both files, each replaced in one step and readable by the user only. Throws
// std::runtime_error naming the file that could not be written.
void writeLocalhostCertificate(const LocalhostCertificate& pair, const std::string& certificateFile,
                               const std::string& privateKeyFile);

}  // namespace agent
