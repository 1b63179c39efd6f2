// Placeholders until each layer lands; every entry fails with NTE_FAIL.
#include "platform/store/certificate_chain.h"
#include "platform/store/registry.h"
#include "platform/store/status.h"

namespace platform {
namespace {
// Being noreturn lets the functions below end in this call without returning a value.
[[noreturn]] void notYet(const char* what) {
  throw PlatformError(NTE_FAIL, std::string(what) + ": not implemented yet");
}
}  // namespace

// Copies the bytes as given: no terminator is added and the encoding stays that of the caller's
// text.
RegistryValue RegistryValue::string(std::string_view text) {
  return {RegistryType::REG_SZ, std::vector<std::uint8_t>(text.begin(), text.end())};
}
RegistryValue RegistryValue::dword(std::uint32_t value) {
  // Shifts put the lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56
  // 34 12.
  return {RegistryType::REG_DWORD,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}
// Taken by value and moved on, so a caller that passes a temporary avoids a copy.
RegistryValue RegistryValue::binary(std::vector<std::uint8_t> bytes) {
  return {RegistryType::REG_BINARY, std::move(bytes)};
}
std::unique_ptr<Registry> openCurrentUserRegistry() { notYet("registry"); }
std::unique_ptr<Registry> openLocalMachineRegistry() { notYet("registry"); }
std::unique_ptr<Registry> openRegistryFile(const std::string&, bool) { notYet("registry"); }



CertificateChain buildCertificateChain(std::span<const std::uint8_t>, CertificateStore*,
                                       std::time_t) {
  // Fails before looking at its arguments, so even an empty input gives NTE_FAIL.
  notYet("chain");
}


}  // namespace platform
