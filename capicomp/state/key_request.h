#pragma once
// The key-request context of the component object: provider choice, key size and spec, and
// the requests of the last pair request.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capicomp/state/build_profile.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_provider.h"

namespace capicomp {

inline constexpr const char* kEnhancedProviderName =
    "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr const char* kAesProviderName =
    "Microsoft Enhanced RSA and AES Cryptographic Provider";

struct KeyRequest {
  std::int32_t errorCode = 0;
  std::uint32_t capiErrorCode = 0;
  std::int32_t keyBits = 2048;
  std::string providerName = kEnhancedProviderName;
  std::uint32_t providerType = platform::PROV_RSA_FULL;
  std::uint32_t keySpec = platform::AT_KEYEXCHANGE;
  std::int32_t genKeyMode = 1;
  // Installed providers of type 1 or 24, each once, in the platform's order.
  std::vector<std::string> installedProviders;
  std::string signRequest;
  std::string encryptRequest;
  bool aesProviderAvailable = false;
  std::string aesProviderName;
  std::string keyInfoRegistryPath;
};

// The initial context over the installed providers, in the platform's order.
KeyRequest makeKeyRequest(const BuildProfile& profile,
                          std::span<const platform::ProviderInfo> providers);

// The provider choice that the operating-system check makes: this platform always carries
// the RSA+AES provider, so a build that may use it switches the default to it.
void chooseDefaultProvider(KeyRequest& request, const BuildProfile& profile);

}  // namespace capicomp
