#include "capicomp/keys/key_record.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "capicomp/state/build_profile.h"
#include "capicomp/state/container_name.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

constexpr const char* kProbeKey = "Software\\MERO";
constexpr std::size_t kBlobHeaderSize = 8;
// Longest provider name read back from a record.
constexpr std::size_t kMaxProviderNameBytes = 256;

std::string keyPathOf(std::string_view keyInfoRegistryPath, std::string_view containerName) {
  return std::string(keyInfoRegistryPath) + "\\" + std::string(containerName);
}

// A value of another type or size gives nothing, so the four reads below stay in range. The bytes
// 18 00 00 00 are little-endian and give 24.
std::optional<std::uint32_t> dwordValue(const std::optional<platform::RegistryValue>& value) {
  if (!value || value->type != platform::RegistryType::REG_DWORD || value->data.size() != 4)
    return std::nullopt;
  const auto& d = value->data;
  return std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 |
         std::uint32_t{d[3]} << 24;
}

std::string textValue(const std::optional<platform::RegistryValue>& value) {
  if (!value || value->type != platform::RegistryType::REG_SZ) return {};
  const auto& d = value->data;
  // Ends at the first NUL or after 256 bytes, so text stored without a terminator still ends.
  const auto end = std::find(d.begin(), d.begin() + std::min(d.size(), kMaxProviderNameBytes), 0);
  return std::string(d.begin(), end);
}

}  // namespace

std::uint32_t registryWriteProbe(std::unique_ptr<platform::Registry>& registry) {
  try {
    const std::string name = makeContainerName();
    // The caller keeps this registry for the rest of its operation. It stays set even when one of
    // the next steps throws.
    registry = platform::openCurrentUserRegistry();
    registry->createKey(kProbeKey);
    registry->writeValue(kProbeKey, name, platform::RegistryValue::dword(0));
    // Only the value is taken away again; the probe key itself stays.
    registry->deleteValue(kProbeKey, name);
    return 0;
  } catch (const platform::PlatformError& e) {
    return e.status();
  }
}

void writeKeyRecord(platform::Registry& registry, std::string_view keyInfoRegistryPath,
                    std::string_view containerName, const KeyRecord& record) {
  using platform::RegistryValue;
  const std::string path = keyPathOf(keyInfoRegistryPath, containerName);
  registry.createKey(path);
  const std::pair<const char*, RegistryValue> values[] = {
      {"ProviderName", RegistryValue::string(record.providerName)},
      {"ProviderType", RegistryValue::dword(record.providerType)},
      {"KeySpec", RegistryValue::dword(record.keySpec)},
      {"PublicKey", RegistryValue::binary(record.publicKey)},
      {"DateTime", RegistryValue::string(record.dateTime)},
      {"CommonName", RegistryValue::string(record.commonName)},
  };
  for (const auto& [name, value] : values) registry.writeValue(path, name, value);
}

void deleteKeyRecord(platform::Registry& registry, std::string_view keyInfoRegistryPath,
                     std::string_view containerName) {
  try {
    registry.deleteKey(keyPathOf(keyInfoRegistryPath, containerName));
  } catch (const platform::PlatformError&) {
    // Not written, or the registry refuses: nothing more to do.
  }
}

bool hasKeyRecord(platform::Registry& registry, std::string_view containerName) {
  try {
    // The container may have been recorded under either build's path, so both are searched before
    // the answer is no.
    for (const BuildProfile* build : {&kPrimaryBuild, &kSecondBuild}) {
      if (registry.keyExists(keyPathOf(build->keyInfoRegistryPath, containerName))) return true;
    }
  } catch (const platform::PlatformError&) {
    // Unknown counts as present. The answer helps decide whether a replaced certificate's
    // container may go, and a wrong no could cost a key that is still needed.
    return true;
  }
  return false;
}

std::optional<FoundKeyRecord> findKeyRecord(platform::Registry& registry,
                                            std::string_view keyInfoRegistryPath,
                                            std::span<const std::uint8_t> publicKeyBlob) {
  if (!registry.keyExists(keyInfoRegistryPath)) return std::nullopt;
  // The header names the key algorithm, which differs between signature and exchange keys, so only
  // the bytes after it are compared. The given blob must hold at least those 8 bytes.
  const auto wanted = publicKeyBlob.subspan(kBlobHeaderSize);
  for (const auto& container : registry.subkeys(keyInfoRegistryPath)) {
    const std::string path = keyPathOf(keyInfoRegistryPath, container);
    const auto publicKey = registry.readValue(path, "PublicKey");
    // The sizes are compared first, which keeps std::equal inside the stored data.
    if (!publicKey || publicKey->data.size() != publicKeyBlob.size() ||
        !std::equal(wanted.begin(), wanted.end(), publicKey->data.begin() + kBlobHeaderSize)) {
      continue;
    }
    // The first match in subkey order wins. Missing provider values do not reject the record; they
    // come back as an empty name or 0.
    return FoundKeyRecord{container, textValue(registry.readValue(path, "ProviderName")),
                          dwordValue(registry.readValue(path, "ProviderType")).value_or(0),
                          dwordValue(registry.readValue(path, "KeySpec")).value_or(0)};
  }
  return std::nullopt;
}

std::string keyRecordTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024/03.
  std::snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace capicomp
