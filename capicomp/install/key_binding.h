#pragma once
// Binding an issued certificate to the key that an earlier request generated for it.

#include <cstdint>

#include "capicomp/state/key_request.h"
#include "capicomp/stores/cert_info.h"
#include "platform/store/registry.h"

namespace capicomp {

// Finds the key record with the certificate's public key under `keyInfoRegistryPath` of the
// user's `registry`, gives the certificate that container's key-provider information
// and its subject common name as friendly name, and adds it to "MY" (replacing an equal copy,
// whose other container goes once no certificate and no key record names it).
// For a provider whose name does not contain "Microsoft" the certificate is also written into
// the key's container first. The result lands in the context: 5040 public key not RSA, 5906
// records unreadable, 5010 no record matches, 5203 container not openable, 5206 the key of a
// non-Microsoft provider missing or "MY" not writable, 5211 its container refusing the
// certificate, 5201 "MY" not openable.
std::int32_t bindCertificateToKey(KeyRequest& request, platform::Registry& registry,
                                  const CertInfo& certificate);

}  // namespace capicomp
