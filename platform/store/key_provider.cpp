#include "platform/store/key_provider.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

constexpr std::array kProviders = {
    ProviderInfo{"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL},
    ProviderInfo{"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES},
    // A provider under a vendor name of its own: callers treat it as they treat a card's
    // provider (keys made without an export flag, the certificate kept in the container).
    ProviderInfo{kSoftwareTokenProviderName, PROV_RSA_FULL},
};

}  // namespace

std::span<const ProviderInfo> installedProviders() { return kProviders; }

const ProviderInfo* findProvider(std::string_view name) {
  const auto it = std::find_if(kProviders.begin(), kProviders.end(),
                               [name](const ProviderInfo& p) { return p.name == name; });
  return it == kProviders.end() ? nullptr : &*it;
}

}  // namespace platform
