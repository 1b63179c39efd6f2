// Makes the agent's self-signed server certificate for "localhost" and its private key:
//   nuvarel-makecert CERTIFICATE.der PRIVATE_KEY.der
// The certificate names "localhost" as subject and issuer and carries DNS:localhost and
// IP:127.0.0.1 as subject alternative names, so a browser accepts it for both addresses
// once the user trusts it. The key is RSA-2048 in unencrypted PKCS#8, written with mode 0600.

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/ossl.h"

namespace {

constexpr int kKeyBits = 2048;
constexpr long kValidDays = 3650;

[[noreturn]] void fail(const std::string& what) {
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  throw std::runtime_error(what + ": " + reason);
}

ossl::Ptr<EVP_PKEY> generateKey() {
  ossl::Ptr<EVP_PKEY> key(EVP_RSA_gen(kKeyBits));
  if (!key) fail("RSA key generation");
  return key;
}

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
  serial[0] &= 0x7F;  // a positive serial number
  ossl::Ptr<BIGNUM> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!serialNumber ||
      !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get()))) {
    fail("serial number");
  }

  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) ||
      !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidDays, 0, nullptr)) {
    fail("validity");
  }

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
  addExtension(certificate.get(), NID_subject_key_identifier, "hash");

  if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) fail("X509_sign");
  return certificate;
}

// Writes `size` bytes to a new file at `path` (replacing an old one) with the given mode.
void writeFile(const std::string& path, const unsigned char* data, int size, mode_t mode) {
  const std::string partial = path + ".partial";
  platform::FileDescriptor file(
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file || fchmod(file.get(), mode) != 0) throw std::runtime_error("cannot create " + partial);
  for (int done = 0; done < size;) {
    const ssize_t n = ::write(file.get(), data + done, static_cast<size_t>(size - done));
    if (n <= 0) throw std::runtime_error("cannot write " + partial);
    done += static_cast<int>(n);
  }
  if (::close(file.release()) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

template <typename T, typename Encode>
void writeDer(const std::string& path, const T* object, Encode encode, mode_t mode) {
  unsigned char* der = nullptr;
  const int size = encode(object, &der);
  if (size <= 0) fail("DER encoding for " + path);
  try {
    writeFile(path, der, size, mode);
  } catch (...) {
    OPENSSL_clear_free(der, static_cast<size_t>(size));
    throw;
  }
  OPENSSL_clear_free(der, static_cast<size_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CERTIFICATE.der PRIVATE_KEY.der\n", argv[0]);
    return 2;
  }
  try {
    const ossl::Ptr<EVP_PKEY> key = generateKey();
    const ossl::Ptr<X509> certificate = makeCertificate(key.get());
    const ossl::Ptr<PKCS8_PRIV_KEY_INFO> pkcs8(EVP_PKEY2PKCS8(key.get()));
    if (!pkcs8) fail("PKCS#8 encoding");
    writeDer(argv[1], certificate.get(), i2d_X509, 0644);
    writeDer(argv[2], pkcs8.get(), i2d_PKCS8_PRIV_KEY_INFO, 0600);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
