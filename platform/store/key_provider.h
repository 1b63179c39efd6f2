#pragma once
// The installed cryptographic providers. Every provider here is a software RSA provider over
// the same key storage, so a key container is reachable through each of them (a container
// created through one provider opens through another of the list).

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t PROV_RSA_FULL = 1;
inline constexpr std::uint32_t PROV_RSA_AES = 24;

inline constexpr const char* kSoftwareTokenProviderName = "Nuvarel Software Token Provider";

struct ProviderInfo {
  std::string_view name;
  std::uint32_t type;
};

// In enumeration order.
std::span<const ProviderInfo> installedProviders();

// The installed provider of this exact (case-sensitive) name, or null.
const ProviderInfo* findProvider(std::string_view name);

}  // namespace platform
