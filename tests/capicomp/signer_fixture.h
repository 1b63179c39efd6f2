#pragma once
// A user's certificate world for the signing and PFX tests: a private HOME, an authority and
// end-entity certificates made by openssl, and helpers that put a certificate with its key
// into the personal store or a PFX file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capicomp/state/component.h"
#include "platform/store/certificate_store.h"
#include "test_support.h"

namespace capicomp::test {

// The certificates every suite shares, made once: "ca" (an authority), "alice" (issued by
// it), "bob" (issued by it, key usage keyEncipherment only) and "stray" (issued by an
// authority no store knows). Each has <name>.key, .pem, .der and .pub (its public key).
const TempDir& sharedCertificates();

// The PFX file of `name` with the authority's certificate, made by openssl with `password`
// (no blanks or shell characters).
std::string sharedPfx(const std::string& name, const std::string& password);

class UserHome {
 public:
  // Points HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR at a fresh folder, and the shared
  // settings at a namespace of their own, for as long as the object lives.
  UserHome();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  PrivateHome privateHome_;
};

struct StoreKeyOptions {
  std::string providerName = "Microsoft Enhanced Cryptographic Provider v1.0";
  std::uint32_t providerType = 1;
  std::uint32_t keyFlags = 0x1;  // exportable
  std::uint32_t keySpec = 2;     // AT_SIGNATURE
};

// Puts certificate `name` into "MY" with its key in a new key container; returns the entry.
platform::StoredCertificate installInPersonalStore(const std::string& name,
                                                   const StoreKeyOptions& options = {});
// Adds certificate `name` to the system store `store` without a key.
void addToStore(const std::string& store, const std::string& name);

// Makes the installed certificate the component's signer from the personal store.
void chooseStoreSigner(Component& component, const platform::StoredCertificate& entry);

// 40 upper-case hex digits of the certificate's SHA-1.
std::string thumbprintText(const std::vector<std::uint8_t>& der);

}  // namespace capicomp::test
