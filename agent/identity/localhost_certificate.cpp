/*
 * Makes, checks and stores the self-signed localhost pair through OpenSSL. Making goes from an RSA
 * key to a certificate signed with it, then to DER bytes of both, so callers handle plain strings
 * and no OpenSSL objects. Errors while making or writing are thrown, while the check just answers
 * false, as unreadable bytes are an expected input there.
 */
#include "agent/identity/localhost_certificate.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/file_contents.h"
#include "platform/ossl.h"

namespace agent {
namespace {

constexpr int kKeyBits = 2048;
constexpr long kValidDays = 3650;

// Reports the oldest error in the thread's OpenSSL queue and empties the rest, so that a later
// failure does not show a stale reason.
[[noreturn]] void fail(const std::string& what) {
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(what + ": " + reason);
}

// The certificate is given as both issuer and subject because it signs itself. X509_add_ext stores
// a copy, so the extension made here is freed on return.
void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ossl::Ptr<X509_EXTENSION> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, const_cast<char*>(value)));
  if (!extension || !X509_add_ext(certificate, extension.get(), -1)) fail("certificate extension");
}

ossl::Ptr<X509> makeCertificate(EVP_PKEY* key) {
  ossl::Ptr<X509> certificate(X509_new());
  if (!certificate || !X509_set_version(certificate.get(), X509_VERSION_3)) fail("X509_new");

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("RAND_bytes");
  // The first byte is the highest: 0x9C becomes 0x1C, which keeps the number below 2^127 and its
  // encoding within 16 bytes.
  serial[0] &= 0x7F;  // a positive serial number
  ossl::Ptr<BIGNUM> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!serialNumber ||
      !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get()))) {
    fail("serial number");
  }

  // Starts an hour in the past, so a clock that is up to an hour behind still finds the
  // certificate valid.
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) ||
      !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidDays, 0, nullptr)) {
    fail("validity");
  }

  // This points into the certificate, so the entry added below changes its subject directly; the
  // issuer is then set to a copy of it.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) ||
      !X509_set_issuer_name(certificate.get(), name) || !X509_set_pubkey(certificate.get(), key)) {
    fail("certificate names");
  }

  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  // The hash is taken over the public key, so this must follow X509_set_pubkey.
  addExtension(certificate.get(), NID_subject_key_identifier, "hash");

  // Signing comes last, because the signature covers everything set above.
  if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) fail("X509_sign");
  return certificate;
}

template <typename T, typename Encode>
std::string derOf(const T* object, Encode encode, const char* what) {
  // A null pointer makes the encoder allocate the buffer. It may hold the private key, so it is
  // wiped as it is freed.
  unsigned char* der = nullptr;
  const int size = encode(object, &der);
  if (size <= 0) fail(what);
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_clear_free(der, static_cast<std::size_t>(size));
  return bytes;
}

void write(const std::string& path, std::string_view bytes) {
  if (!platform::replaceFile(path, bytes)) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
}

}  // namespace

LocalhostCertificate makeLocalhostCertificate() {
  const ossl::Ptr<EVP_PKEY> key(EVP_RSA_gen(kKeyBits));
  if (!key) fail("RSA key generation");
  const ossl::Ptr<X509> certificate = makeCertificate(key.get());
  const ossl::Ptr<PKCS8_PRIV_KEY_INFO> pkcs8(EVP_PKEY2PKCS8(key.get()));
  if (!pkcs8) fail("PKCS#8 encoding");
  return {derOf(certificate.get(), i2d_X509, "certificate encoding"),
          derOf(pkcs8.get(), i2d_PKCS8_PRIV_KEY_INFO, "key encoding")};
}

bool isCertificateWithKey(std::string_view certificateDer, std::string_view privateKeyDer) {
  // The d2i functions move the pointer they are given, hence these local ones.
  const auto* certificateBytes = reinterpret_cast<const unsigned char*>(certificateDer.data());
  const ossl::Ptr<X509> certificate(
      d2i_X509(nullptr, &certificateBytes, static_cast<long>(certificateDer.size())));
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(privateKeyDer.data());
  const ossl::Ptr<EVP_PKEY> key(
      d2i_AutoPrivateKey(nullptr, &keyBytes, static_cast<long>(privateKeyDer.size())));
  const bool matches = certificate && key && X509_check_private_key(certificate.get(), key.get());
  // Failed parsing or a mismatch leaves errors queued, which a later OpenSSL call could take for
  // its own.
  ERR_clear_error();
  return matches;
}

void writeLocalhostCertificate(const LocalhostCertificate& pair, const std::string& certificateFile,
                               const std::string& privateKeyFile) {
  // If the certificate's write fails after the key's, the files no longer match;
  // isCertificateWithKey then refuses them, and loadOwnIdentity replaces the pair at the next
  // start.
  write(privateKeyFile, pair.privateKeyDer);
  write(certificateFile, pair.certificateDer);
}

}  // namespace agent
