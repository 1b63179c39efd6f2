/*
 * Builds a PFX file in memory from store certificates and the private keys they refer to. Each
 * certificate becomes a certificate bag and, when it has a key, a key bag with the same
 * attributes. The two bag lists are then packed into separate safes, joined, sealed with a MAC and
 * encoded as DER. Any failure throws, so a caller never receives a partial file.
 */
#include "capicomp/pfx/pkcs12_writer.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <string>

#include "capicomp/state/wiped_text.h"
#include "platform/ossl.h"
#include "platform/pkcs12_stacks.h"
#include "platform/store/key_container.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// Empties OpenSSL's error queue before throwing, so that its entries are not taken for errors of a
// later call; `step` ends up in the message.
[[noreturn]] void encodingFailed(const char* step) {
  ERR_clear_error();
  throw platform::PlatformError(platform::NTE_FAIL, std::string("PFX encoding failed: ") + step);
}

void check(bool ok, const char* step) {
  if (!ok) encodingFailed(step);
}

// A key and its certificate find each other by the localKeyId; the friendly name is what the
// store showed for the certificate.
void addAttributes(PKCS12_SAFEBAG* bag, const platform::Certificate& certificate, bool withKey) {
  if (withKey) {
    // Derived from the certificate alone, so the separate calls for the certificate bag and the
    // key bag produce the same id.
    platform::Thumbprint id = platform::thumbprintOf(certificate.der);
    check(PKCS12_add_localkeyid(bag, id.data(), static_cast<int>(id.size())) == 1, "localKeyId");
  }
  if (certificate.friendlyName) {
    check(PKCS12_add_friendlyname_utf8(bag, certificate.friendlyName->c_str(),
                                       static_cast<int>(certificate.friendlyName->size())) == 1,
          "friendlyName");
  }
}

}  // namespace

std::vector<std::uint8_t> writePkcs12(std::span<const platform::Certificate> certificates,
                                      std::string_view password,
                                      const Pkcs12WriteOptions& options) {
  // A terminated copy for OpenSSL.
  const WipedText pass{std::string(password)};
  const platform::pkcs12::SafeBags certBags(sk_PKCS12_SAFEBAG_new_null());
  const platform::pkcs12::SafeBags keyBags(sk_PKCS12_SAFEBAG_new_null());
  check(certBags && keyBags, "bags");
  // The add functions take the address of a stack pointer; ours are never null, so they only
  // append to them.
  STACK_OF(PKCS12_SAFEBAG)* certList = certBags.get();
  STACK_OF(PKCS12_SAFEBAG)* keyList = keyBags.get();

  for (const auto& certificate : certificates) {
    const unsigned char* cursor = certificate.der.data();
    const ossl::Ptr<X509> x509(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificate.der.size())));
    if (!x509) {
      throw platform::PlatformError(platform::NTE_BAD_DATA, "a certificate does not decode");
    }

    // Stays null for a certificate without key information, and that decides below whether a local
    // key id and a key bag are written.
    ossl::Ptr<EVP_PKEY> key;
    if (certificate.keyProviderInfo) {
      const auto acquired = platform::acquireCertificatePrivateKey(certificate);
      key = acquired.container->exportPrivateKey(acquired.keySpec);
    } else if (options.reportNoPrivateKey) {
      // Without this option the certificate is written alone.
      throw platform::PlatformError(platform::NTE_NO_KEY, "the certificate has no private key");
    }

    // The returned bag belongs to the list, so it is only borrowed here to add attributes and must
    // not be freed.
    PKCS12_SAFEBAG* certBag = PKCS12_add_cert(&certList, x509.get());
    check(certBag != nullptr, "certificate bag");
    addAttributes(certBag, certificate, key != nullptr);
    if (!key) continue;
    // The 0 is the key usage and adds no such attribute. The key is encrypted within this call,
    // each with its own derivation.
    PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keyList, key.get(), 0, kPfxProtection.iterations,
                                            kPfxProtection.keyEncryption, pass.text.c_str());
    check(keyBag != nullptr, "key bag");
    addAttributes(keyBag, certificate, true);
  }

  const platform::pkcs12::AuthSafes safes(sk_PKCS7_new_null());
  check(safes != nullptr, "safes");
  STACK_OF(PKCS7)* safeList = safes.get();
  // An empty list gets no safe at all, rather than an empty one.
  if (sk_PKCS12_SAFEBAG_num(certList) > 0) {
    check(PKCS12_add_safe(&safeList, certList, kPfxProtection.certificateEncryption,
                          kPfxProtection.iterations, pass.text.c_str()) == 1,
          "certificate safe");
  }
  // The keys are shrouded one by one; their safe itself is plain data.
  if (sk_PKCS12_SAFEBAG_num(keyList) > 0) {
    // -1 asks for an unencrypted safe; 0 would instead select OpenSSL's default encryption.
    check(PKCS12_add_safe(&safeList, keyList, -1, 0, nullptr) == 1, "key safe");
  }

  // The 0 selects the plain data type for the outer content.
  const ossl::Ptr<PKCS12> pfx(PKCS12_add_safes(safeList, 0));
  check(pfx != nullptr, "authenticated safe");
  // The MAC covers the joined safes, so it comes after them and before the encoding. Length -1
  // lets OpenSSL measure the terminated password, and a null salt makes it generate a random one.
  check(PKCS12_set_mac(pfx.get(), pass.text.c_str(), -1, nullptr, 0, kPfxProtection.iterations,
                       EVP_get_digestbynid(kPfxProtection.macDigest)) == 1,
        "MAC");
  // A null pointer makes i2d_PKCS12 allocate the buffer itself.
  unsigned char* raw = nullptr;
  const int length = i2d_PKCS12(pfx.get(), &raw);
  // Takes ownership before the check, so that a throw does not leak the buffer.
  const ossl::Memory<> der(raw);
  check(length > 0, "DER");
  return {der.get(), der.get() + length};
}

}  // namespace capicomp
