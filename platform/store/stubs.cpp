// Placeholders until each layer lands; every entry fails with NTE_FAIL.
#include "platform/store/certificate_chain.h"
#include "platform/store/data_protection.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "platform/store/registry.h"
#include "platform/store/status.h"

namespace platform {
namespace {
[[noreturn]] void notYet(const char* what) {
  throw PlatformError(NTE_FAIL, std::string(what) + ": not implemented yet");
}
}  // namespace

RegistryValue RegistryValue::string(std::string_view text) {
  return {RegistryType::REG_SZ, std::vector<std::uint8_t>(text.begin(), text.end())};
}
RegistryValue RegistryValue::dword(std::uint32_t value) {
  return {RegistryType::REG_DWORD,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}
RegistryValue RegistryValue::binary(std::vector<std::uint8_t> bytes) {
  return {RegistryType::REG_BINARY, std::move(bytes)};
}
std::unique_ptr<Registry> openCurrentUserRegistry() { notYet("registry"); }
std::unique_ptr<Registry> openLocalMachineRegistry() { notYet("registry"); }
std::unique_ptr<Registry> openRegistryFile(const std::string&, bool) { notYet("registry"); }


std::uint32_t keyAlgorithmForSpec(std::uint32_t keySpec) {
  return keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
}
std::vector<std::uint8_t> publicKeyBlob(const EVP_PKEY&, std::uint32_t) { notYet("blob"); }
std::vector<std::uint8_t> privateKeyBlob(const EVP_PKEY&, std::uint32_t) { notYet("blob"); }
ParsedKeyBlob parseKeyBlob(std::span<const std::uint8_t>) { notYet("blob"); }

std::unique_ptr<KeyContainer> createKeyContainer(std::string_view, std::uint32_t,
                                                 std::string_view) {
  notYet("keys");
}
std::unique_ptr<KeyContainer> openKeyContainer(std::string_view, std::uint32_t,
                                               std::string_view) {
  notYet("keys");
}
void deleteKeyContainer(std::string_view, std::uint32_t, std::string_view) { notYet("keys"); }
AcquiredKey acquireCertificatePrivateKey(const Certificate&) { notYet("keys"); }

CertificateChain buildCertificateChain(std::span<const std::uint8_t>, CertificateStore*,
                                       std::time_t) {
  notYet("chain");
}

std::vector<std::uint8_t> protectData(std::span<const std::uint8_t>) { notYet("protect"); }
std::vector<std::uint8_t> unprotectData(std::span<const std::uint8_t>) { notYet("protect"); }

}  // namespace platform
