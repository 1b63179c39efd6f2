#pragma once
// Key records: one registry key per generated key, HKCU\<keyInfoRegistryPath>\<container>,
// through which an issued certificate later finds its key container.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/registry.h"

namespace capicomp {

struct KeyRecord {
  std::string providerName{};
  std::uint32_t providerType = 0;
  std::uint32_t keySpec = 0;
  std::vector<std::uint8_t> publicKey{};  // PUBLICKEYBLOB
  std::string dateTime{};                 // "%4d/%02d/%02d %02d:%02d:%02d", local time
  std::string commonName{};               // UTF-8
};

// Opens HKEY_CURRENT_USER into `registry` and checks that the user may write under
// HKCU\Software\MERO: sets and deletes a DWORD value of a fresh random name there. 0 when it
// could, else the status of the failing step.
std::uint32_t registryWriteProbe(std::unique_ptr<platform::Registry>& registry);

// Creates the record's key and writes its six values in order. Throws the registry's
// PlatformError at the first step it cannot make, leaving the values written before it: a
// record without its "PublicKey" would never find its certificate, so the caller takes the
// half record away (deleteKeyRecord) and reports the failure.
void writeKeyRecord(platform::Registry& registry, std::string_view keyInfoRegistryPath,
                    std::string_view containerName, const KeyRecord& record);

// Removes the record of `containerName` when there is one; when the registry refuses, the
// record stays and nothing is reported.
void deleteKeyRecord(platform::Registry& registry, std::string_view keyInfoRegistryPath,
                     std::string_view containerName);

// Whether a key record of either build (they share the user's containers) names the
// container: its request may still be accepted, so the container must stay. True as well
// when the registry cannot say.
bool hasKeyRecord(platform::Registry& registry, std::string_view containerName);

struct FoundKeyRecord {
  std::string containerName;
  std::string providerName;
  std::uint32_t providerType = 0;
  std::uint32_t keySpec = 0;
};

// The first record, in creation order, whose "PublicKey" has the length of `publicKeyBlob` and
// the same bytes after the 8-byte blob header (the header's algorithm differs between
// signature and exchange keys). Nullopt when none matches or there are no records; throws the
// registry's PlatformError when the records cannot be read.
std::optional<FoundKeyRecord> findKeyRecord(platform::Registry& registry,
                                            std::string_view keyInfoRegistryPath,
                                            std::span<const std::uint8_t> publicKeyBlob);

// "%4d/%02d/%02d %02d:%02d:%02d" of the local time now.
std::string keyRecordTime();

}  // namespace capicomp
