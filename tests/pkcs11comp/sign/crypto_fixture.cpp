/*
 * Builds throwaway self-signed identities with libcrypto and moves certificates, keys and bytes
 * between memory and disk, so a test can give the same material to the component and to the
 * openssl command line. Objects stay in owning pointers until they are encoded as DER or PEM.
 * Failed key generation, certificate signing and file opening throw std::runtime_error, while a
 * failed shell command is reported in the returned status.
 */
#include "tests/pkcs11comp/sign/crypto_fixture.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/command.h"

namespace pkcs11comp::testing {

Identity makeIdentity(const IdentityOptions& options) {
  Identity id;
  id.key.reset(options.kind == KeyKind::kRsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("prime256v1"));
  if (!id.key) throw std::runtime_error("key generation failed");
  id.certificate.reset(X509_new());
  X509* cert = id.certificate.get();
  // The field counts from zero, so 2 means X.509 v3, the version that permits the extension added
  // below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), options.serial);
  // Offsets are seconds from now: the default -1 gives -86400, so the certificate has been valid
  // since yesterday.
  X509_gmtime_adj(X509_getm_notBefore(cert), options.validFromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), options.validToDays * 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("TW"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1,
                             -1, 0);
  // The name is copied as it stands, so both entries must already be in it for issuer and subject
  // to match.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, id.key.get());
  // The extension has to be in place before signing, because the signature covers it. It is stored
  // encoded, so the local string can be freed.
  if (options.commentBytes > 0) {
    ossl::Ptr<ASN1_STRING> comment(ASN1_IA5STRING_new());
    const std::string text(options.commentBytes, 'x');
    ASN1_STRING_set(comment.get(), text.data(), static_cast<int>(text.size()));
    X509_add1_ext_i2d(cert, NID_netscape_comment, comment.get(), 0, 0);
  }
  // X509_sign returns the signature's length, and zero on failure.
  if (X509_sign(cert, id.key.get(), EVP_sha256()) <= 0) {
    throw std::runtime_error("certificate signing failed");
  }
  return id;
}

Bytes certificateDer(X509* certificate) {
  // The first call only measures. The second advances the pointer it is given past the output,
  // hence the separate p.
  const int length = i2d_X509(certificate, nullptr);
  Bytes out(static_cast<std::size_t>(length));
  unsigned char* p = out.data();
  i2d_X509(certificate, &p);
  return out;
}

// The key is written without a cipher, so openssl can read it without a passphrase.
void writePem(const Identity& identity, const std::string& folder, const std::string& name) {
  ossl::Ptr<BIO> cert(BIO_new_file((folder + "/" + name + ".crt").c_str(), "w"));
  ossl::Ptr<BIO> key(BIO_new_file((folder + "/" + name + ".key").c_str(), "w"));
  if (!cert || !key || PEM_write_bio_X509(cert.get(), identity.certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(key.get(), identity.key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    throw std::runtime_error("cannot write PEM files");
  }
}

void writeFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  // A failed open leaves the stream in its fail state, so it is reported here too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& content) {
  writeFile(path, bytesOf(content));
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The status is only 0 or 1, not the command's own exit code.
CommandResult run(const std::string& command) {
  bool ok = false;
  std::string output = nuvarel::test_support::run(command + " 2>&1", &ok);
  return {ok ? 0 : 1, std::move(output)};
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace pkcs11comp::testing
