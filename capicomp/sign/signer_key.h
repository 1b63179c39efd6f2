#pragma once
// The private key of the selected signer for one signing: its certificate found again in the
// personal store (media 1) or in its PFX file (media 2), and the key acquired into
// `signerProvider`.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/state/component.h"
#include "platform/store/certificate_store.h"
#include "platform/store/key_container.h"

namespace capicomp {

struct SignerKey {
  // The signer as its store holds it, with the provider adjusted (in memory only).
  platform::Certificate certificate;
  std::uint32_t keySpec = 0;
  // Media 2: the file opened for this signing. Its key containers go when it closes, so it
  // lives as long as the signing.
  std::unique_ptr<PfxTempStore> pfx;
};

// Entry rules of a signing, then the signer's store, the certificate by thumbprint and its
// key-provider information; `missingInfoCode` is the result when that information is absent.
// nullopt after recording the failure: 5005 empty content, 1500, 5067 no signer or not
// found, 5201 personal store, the missing-file code of the build (5401), the PFX file's
// errors.
std::optional<SignerKey> findSignerKey(Component& component, std::u16string_view content,
                                       std::int32_t missingInfoCode);

// Acquires the key into `signerProvider` (replacing the last one). False after recording 5225
// (a provider that is not one of the platform's software providers, i.e. a card) or 5206.
bool acquireSignerKey(Component& component, SignerKey& signer);

// The PKCS#1 v1.5 signature of a finished digest, most significant byte first, once the user
// confirmed the use of a user-protected key. nullopt after recording 5061 (the signer's key
// and store are released then), or 5070 / 5002 when the confirmation was cancelled or could
// not be shown.
std::optional<std::vector<std::uint8_t>> signDigest(Component& component, const SignerKey& signer,
                                                    platform::HashAlgorithm algorithm,
                                                    std::span<const std::uint8_t> digest);

}  // namespace capicomp
