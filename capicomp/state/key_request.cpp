/*
 * Builds the starting key-request context and can switch its default provider. Until
 * chooseDefaultProvider is called, and after it for a build that may not use the AES provider, the
 * defaults of KeyRequest stand.
 */
#include "capicomp/state/key_request.h"

#include <algorithm>

namespace capicomp {

KeyRequest makeKeyRequest(const BuildProfile& profile,
                          std::span<const platform::ProviderInfo> providers) {
  KeyRequest request;
  for (const auto& provider : providers) {
    if (provider.type != platform::PROV_RSA_FULL && provider.type != platform::PROV_RSA_AES)
      continue;
    auto& names = request.installedProviders;
    // A name met again, under either type, is skipped, so its first position stays.
    if (std::find(names.begin(), names.end(), provider.name) == names.end()) {
      names.emplace_back(provider.name);
    }
  }
  request.keyInfoRegistryPath = profile.keyInfoRegistryPath;
  return request;
}

void chooseDefaultProvider(KeyRequest& request, const BuildProfile& profile) {
  request.aesProviderAvailable = false;
  if (!profile.selectsAesProvider) return;
  request.aesProviderAvailable = true;
  request.aesProviderName = kAesProviderName;
  request.providerName = kAesProviderName;
  request.providerType = platform::PROV_RSA_AES;
}

}  // namespace capicomp
