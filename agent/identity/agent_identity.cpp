/*
 * Finds the certificate and key to serve with, trying the pair in the folder, then the former
 * folder's pair, then a new one. A pair counts only if both files can be read and the key fits the
 * certificate. The first source returns at once; the other two share the write to the folder, and
 * the result records which way was taken and, for a replaced pair, why.
 */
#include "agent/identity/agent_identity.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "agent/identity/localhost_certificate.h"
#include "platform/file_contents.h"
#include "platform/paths.h"

namespace agent {
namespace {

struct ReadPair {
  std::optional<std::string> certificate;
  std::optional<std::string> key;
  int certificateError = 0;
  int keyError = 0;

  ReadPair() = default;
  ReadPair(const ReadPair&) = delete;
  ReadPair& operator=(const ReadPair&) = delete;
  // Wipes this copy of the key on every way out, exceptions included; copying is disabled so that
  // no second one appears.
  ~ReadPair() {
    if (key) OPENSSL_cleanse(key->data(), key->size());
  }
  bool usable() const { return certificate && key && isCertificateWithKey(*certificate, *key); }
  // Both files must be missing. A certificate without its key is not absent: that pair is remade,
  // with a reason.
  bool absent() const { return certificateError == ENOENT && keyError == ENOENT; }
  void read(const std::string& certificateFile, const std::string& keyFile) {
    certificate = readFile(certificateFile, certificateError);
    key = readFile(keyFile, keyError);
  }

 private:
  static std::optional<std::string> readFile(const std::string& path, int& error) {
    // Cleared first so that an older error is not reported as this one; a failure that sets no
    // errno becomes EIO.
    errno = 0;
    std::optional<std::string> bytes = platform::readWholeFile(path);
    if (!bytes) error = errno ? errno : EIO;
    return bytes;
  }
};

std::string whyUnusable(const ReadPair& pair, const OwnIdentity& identity) {
  if (!pair.certificate) {
    return "cannot read " + identity.certificateFile + ": " + std::strerror(pair.certificateError);
  }
  if (!pair.key) {
    return "cannot read " + identity.privateKeyFile + ": " + std::strerror(pair.keyError);
  }
  return "the certificate and key are damaged or do not belong together";
}

}  // namespace

OwnIdentity loadOwnIdentity(const std::string& folder, const std::string& formerFolder) {
  platform::ensurePrivateDirectory(folder);
  OwnIdentity identity;
  identity.certificateFile = folder + "/" + kOwnCertificateName;
  identity.privateKeyFile = folder + "/" + kOwnPrivateKeyName;
  ReadPair current{};
  current.read(identity.certificateFile, identity.privateKeyFile);
  if (current.usable()) {
    identity.certificateDer = *current.certificate;
    identity.privateKeyDer = *current.key;
    return identity;
  }

  const std::string formerCertificate = formerFolder + "/" + kOwnCertificateName;
  const std::string formerKey = formerFolder + "/" + kOwnPrivateKeyName;
  ReadPair former{};
  former.read(formerCertificate, formerKey);
  LocalhostCertificate pair;
  // Also reached when the current pair is damaged: a usable former pair is preferred to a new one,
  // and the change is then reported as moved, without a reason.
  if (former.usable()) {
    pair = {*former.certificate, *former.key};
    identity.change = OwnIdentity::Change::moved;
    identity.movedFrom = formerFolder;
  } else {
    pair = makeLocalhostCertificate();
    identity.change = current.absent() ? OwnIdentity::Change::made : OwnIdentity::Change::remade;
    if (identity.change == OwnIdentity::Change::remade) {
      identity.reason = whyUnusable(current, identity);
      identity.replacedCertificateDer = current.certificate.value_or(std::string());
    }
  }
  writeLocalhostCertificate(pair, identity.certificateFile, identity.privateKeyFile);
  // Only after both new files are written: a failed write throws above and leaves the former pair
  // for the next start. A failed removal does no harm to the result, since a usable pair in the
  // folder is found first.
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
