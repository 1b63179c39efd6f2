/*
 * Loads OpenSSL's default and legacy providers together on the first call and keeps them until
 * static objects are destroyed.
 */
#include "capicomp/pfx/legacy_algorithms.h"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace capicomp {
namespace {

struct LoadedProviders {
  LoadedProviders()
      : defaultProvider(OSSL_PROVIDER_load(nullptr, "default")),
        legacyProvider(OSSL_PROVIDER_load(nullptr, "legacy")) {
    // A failed load leaves entries in OpenSSL's error queue, which a later operation could mistake
    // for its own.
    ERR_clear_error();
  }
  ~LoadedProviders() {
    if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
  }
  LoadedProviders(const LoadedProviders&) = delete;
  LoadedProviders& operator=(const LoadedProviders&) = delete;

  OSSL_PROVIDER* defaultProvider;
  OSSL_PROVIDER* legacyProvider;
};

}  // namespace

void loadLegacyAlgorithms() { static const LoadedProviders providers; }

}  // namespace capicomp
