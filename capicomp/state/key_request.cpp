#include "capicomp/state/key_request.h"

#include <algorithm>

namespace capicomp {

KeyRequest makeKeyRequest(const BuildProfile& profile,
                          const std::vector<std::pair<std::string, std::uint32_t>>& providers) {
  KeyRequest request;
  for (const auto& [name, type] : providers) {
    if (type != kProviderTypeRsaFull && type != kProviderTypeRsaAes) continue;
    auto& names = request.installedProviders;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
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
  request.providerType = kProviderTypeRsaAes;
}

}  // namespace capicomp
