#pragma once
// Writes certificates of a store with their private keys as a PKCS#12 (PFX) file.
//
// The form is the one every reader of PFX files takes, old system importers included (see
// kPfxProtection), the password as UTF-8 turned into BMP by OpenSSL. A key and its
// certificate share a localKeyId (the certificate's SHA-1) and the store's friendly name.
// Keys that are not exportable are never written.

#include <openssl/obj_mac.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/store/certificate_store.h"

namespace capicomp {

// How every PFX file written here is protected: keys shrouded and certificates encrypted with
// pbeWithSHAAnd3-KeyTripleDES-CBC, an HMAC-SHA-1 integrity MAC, 2048 iterations each.
struct PfxProtection {
  int keyEncryption;          // NID of the shrouded keys' PBE
  int certificateEncryption;  // NID of the certificates' encrypted safe's PBE
  int macDigest;              // NID of the MAC's digest
  int iterations;             // of the key derivations and of the MAC
};
inline constexpr PfxProtection kPfxProtection{
    NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_sha1, 2048};

struct Pkcs12WriteOptions {
  // Fail with NTE_NO_KEY for a certificate without key-provider information, instead of
  // writing it alone.
  bool reportNoPrivateKey = false;
};

// The DER of the PFX file. Throws PlatformError: NTE_BAD_KEY_STATE for a key that is not
// exportable, NTE_NO_KEY as above, the errors of acquiring a key (NTE_BAD_KEYSET,
// NTE_BAD_KEY, ...), NTE_FAIL when OpenSSL cannot encode.
std::vector<std::uint8_t> writePkcs12(std::span<const platform::Certificate> certificates,
                                      std::string_view password, const Pkcs12WriteOptions& options);

}  // namespace capicomp
