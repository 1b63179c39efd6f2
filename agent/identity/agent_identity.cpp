#include "agent/identity/agent_identity.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>

#include "agent/identity/localhost_certificate.h"
#include "platform/owned_file.h"
#include "platform/paths.h"

namespace agent {
namespace {

struct ReadPair {
  platform::OwnedFileText certificate;
  platform::OwnedFileText key;

  ReadPair() = default;
  ReadPair(const ReadPair&) = delete;
  ReadPair& operator=(const ReadPair&) = delete;
  ~ReadPair() {
    if (key.text) OPENSSL_cleanse(key.text->data(), key.text->size());
  }
  bool usable() const {
    return certificate.text && key.text && isCertificateWithKey(*certificate.text, *key.text);
  }
  bool absent() const { return certificate.missing && key.missing; }
  void read(const std::string& certificateFile, const std::string& keyFile) {
    certificate = platform::readOwnedFile(certificateFile);
    key = platform::readOwnedFile(keyFile);
  }
};

std::string whyUnusable(const ReadPair& pair, const OwnIdentity& identity) {
  for (const auto& [read, file] : {std::pair{&pair.certificate, &identity.certificateFile},
                                   std::pair{&pair.key, &identity.privateKeyFile}}) {
    if (!read->refusal.empty()) return read->refusal;
    if (read->missing) return "cannot read " + *file + ": " + std::strerror(ENOENT);
  }
  return "the certificate and key are damaged or do not belong together";
}

}  // namespace

OwnIdentity loadOwnIdentity() {
  OwnIdentity identity;
  std::string folder;
  try {
    folder = platform::userStateDirectory();
  } catch (const std::exception& error) {
    LocalhostCertificate pair = makeLocalhostCertificate();
    identity.change = OwnIdentity::Change::temporary;
    identity.reason = error.what();
    identity.certificateDer = std::move(pair.certificateDer);
    identity.privateKeyDer = std::move(pair.privateKeyDer);
    return identity;
  }
  identity.certificateFile = folder + "/" + kOwnCertificateName;
  identity.privateKeyFile = folder + "/" + kOwnPrivateKeyName;
  ReadPair current{};
  current.read(identity.certificateFile, identity.privateKeyFile);
  if (current.usable()) {
    identity.certificateDer = *current.certificate.text;
    identity.privateKeyDer = *current.key.text;
    return identity;
  }

  const std::string formerFolder = formerIdentityFolder();
  const std::string formerCertificate = formerFolder + "/" + kOwnCertificateName;
  const std::string formerKey = formerFolder + "/" + kOwnPrivateKeyName;
  ReadPair former{};
  former.read(formerCertificate, formerKey);
  LocalhostCertificate pair;
  if (former.usable()) {
    pair = {*former.certificate.text, *former.key.text};
    identity.change = OwnIdentity::Change::moved;
    identity.movedFrom = formerFolder;
  } else {
    pair = makeLocalhostCertificate();
    identity.change = current.absent() ? OwnIdentity::Change::made : OwnIdentity::Change::remade;
    if (identity.change == OwnIdentity::Change::remade) {
      identity.reason = whyUnusable(current, identity);
      identity.replacedCertificateDer = current.certificate.text.value_or(std::string());
    }
  }
  writeLocalhostCertificate(pair, identity.certificateFile, identity.privateKeyFile);
  if (identity.change == OwnIdentity::Change::moved) {
    std::error_code ignored;
    std::filesystem::remove(formerKey, ignored);
    std::filesystem::remove(formerCertificate, ignored);
  }
  identity.certificateDer = std::move(pair.certificateDer);
  identity.privateKeyDer = std::move(pair.privateKeyDer);
  return identity;
}

std::string formerIdentityFolder() {
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.local/share/nuvarel";
}

}  // namespace agent
