#include "capicomp/keys/enrolment.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "capicomp/keys/certificate_request.h"
#include "capicomp/keys/key_consistency.h"
#include "capicomp/keys/key_flags.h"
#include "capicomp/keys/key_record.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/container_name.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/key_container.h"
#include "platform/store/registry.h"
#include "platform/store/status.h"
#include "platform/text.h"

namespace capicomp {
namespace {

constexpr int kMaxGenerationAttempts = 20;

// What the keys of one operation share: the common name, the time and flags noted at its
// start, the registry it writes to, and the container names it has used.
struct Enrolment {
  Enrolment(KeyRequest& keyRequest, std::u16string_view name)
      : request(keyRequest), commonName(name) {}

  KeyRequest& request;
  std::u16string_view commonName;
  std::string dateTime = keyRecordTime();
  std::uint32_t flags = 0;
  std::unique_ptr<platform::Registry> registry;
  std::vector<std::string> containerNames;
  // The containers made so far, whose keys and records a failed operation takes away again.
  std::vector<std::string> madeContainers;
};

// The checks before any key: false (with the result in the context) when one fails.
bool prepare(Enrolment& enrolment) {
  KeyRequest& request = enrolment.request;
  setResult(request, code::kSuccess, 0);
  if (const auto status = registryWriteProbe(enrolment.registry); status != 0) {
    setStoreFailure(request, code::kPermissionDenied, status);
    return false;
  }
  enrolment.flags = keyGenerationFlags(request.providerName, request.keyBits, request.genKeyMode);
  return true;
}

// Removes every container the operation made and the key record of each, so that a failed
// request leaves nothing a later certificate could be bound to. The result is left alone.
void discardMadeKeys(Enrolment& enrolment) {
  const KeyRequest& request = enrolment.request;
  for (const auto& name : enrolment.madeContainers) {
    try {
      platform::deleteKeyContainer(request.providerName, request.providerType, name);
    } catch (const platform::PlatformError&) {
      // Already gone: a key that failed its check takes its container with it.
    }
    if (enrolment.registry) deleteKeyRecord(*enrolment.registry, request.keyInfoRegistryPath, name);
  }
  enrolment.madeContainers.clear();
}

std::string freshContainerName(Enrolment& enrolment) {
  auto& used = enrolment.containerNames;
  std::string name;
  do name = makeContainerName();
  while (std::find(used.begin(), used.end(), name) != used.end());
  used.push_back(name);
  return name;
}

// Exports the new private key and checks its numbers; the export's status lands in `capi`.
bool passesConsistencyCheck(const platform::KeyContainer& container, std::uint32_t keySpec,
                            std::uint32_t& capi) {
  try {
    auto blob = container.exportPrivateKeyBlob(keySpec);
    const bool passed = keyConsistencyCheck(blob);
    OPENSSL_cleanse(blob.data(), blob.size());
    return passed;
  } catch (const platform::PlatformError& e) {
    capi = e.status();
    return false;
  }
}

// A container holding a new key that passed the check, or null with the result in the
// context. A key that fails the check goes with its container; the next attempt reuses the
// name.
std::unique_ptr<platform::KeyContainer> generateCheckedKey(Enrolment& enrolment,
                                                           const std::string& containerName) {
  KeyRequest& request = enrolment.request;
  for (int attempt = 0; attempt < kMaxGenerationAttempts; ++attempt) {
    std::unique_ptr<platform::KeyContainer> container;
    try {
      container =
          platform::createKeyContainer(request.providerName, request.providerType, containerName);
    } catch (const platform::PlatformError& e) {
      const bool unsupported =
          e.status() == platform::NTE_KEYSET_NOT_DEF || e.status() == platform::NTE_BAD_PROV_TYPE;
      setStoreFailure(request,
                      unsupported ? code::kProviderNotSupported : code::kAcquireProviderFailed,
                      e.status());
      return nullptr;
    }
    if (enrolment.madeContainers.empty() || enrolment.madeContainers.back() != containerName)
      enrolment.madeContainers.push_back(containerName);
    try {
      container->generateKey(request.keySpec, static_cast<std::uint32_t>(request.keyBits),
                             enrolment.flags);
    } catch (const platform::PlatformError& e) {
      setStoreFailure(request, code::kKeyGenerationFailed, e.status());
      return nullptr;
    }
    std::uint32_t capi = 0;
    if (passesConsistencyCheck(*container, request.keySpec, capi)) {
      setResult(request, code::kSuccess, 0);
      return container;
    }
    setResult(request, code::kWeakRsaKey, capi);
    container.reset();
    try {
      platform::deleteKeyContainer(request.providerName, request.providerType, containerName);
    } catch (const platform::PlatformError&) {
      // The next attempt then fails to create the container and says so.
    }
  }
  return nullptr;
}

// One key, its request and its key record; the request text, empty on failure.
std::string generateKeyAndRequest(Enrolment& enrolment, std::uint32_t keySpec) {
  KeyRequest& request = enrolment.request;
  request.keySpec = keySpec;
  const std::string containerName = freshContainerName(enrolment);
  const auto container = generateCheckedKey(enrolment, containerName);
  if (!container) return {};

  std::optional<std::string> text;
  try {
    text = base64Encode(
        buildCertificateRequest(*container, keySpec, enrolment.commonName, request.providerType));
  } catch (const platform::PlatformError& e) {
    setResult(request, code::kKeyGenerationFailed, e.status());
    return {};
  }
  if (!text) {
    setResult(request, code::kMemoryAllocation, 0);
    return {};
  }

  KeyRecord record{request.providerName,
                   request.providerType,
                   keySpec,
                   {},
                   enrolment.dateTime,
                   platform::toUtf8(enrolment.commonName)};
  try {
    record.publicKey = container->exportPublicKeyBlob(keySpec);
    writeKeyRecord(*enrolment.registry, request.keyInfoRegistryPath, containerName, record);
  } catch (const platform::PlatformError& e) {
    setStoreFailure(request, code::kKeyRecordNotWritten, e.status());
    return {};
  }
  return std::move(*text);
}

// The entry steps both operations share; false when they end the operation.
bool enterEnrolment(Component& component, std::u16string_view commonName, std::int32_t keyBits,
                    std::int32_t genKeyFlags) {
  enterOperation(component);
  component.csrForSign.clear();
  component.csrForEncrypt.clear();
  if (commonName.empty()) {
    setResult(component, code::kWrongParameters);
    return false;
  }
  if (!requireUnprotected(component)) return false;
  KeyRequest& request = component.keyRequest;
  request.keyInfoRegistryPath = component.profile.keyInfoRegistryPath;
  if (keyBits != 1024 && keyBits != 2048 && keyBits != 4096) {
    setResult(component, code::kKeyLengthError);
    return false;
  }
  request.keyBits = keyBits;
  request.genKeyMode = normaliseGenKeyFlags(genKeyFlags);
  request.keySpec = platform::AT_KEYEXCHANGE;
  return true;
}

}  // namespace

std::string CreatePKCS10(Component& component, std::u16string_view commonName, std::int32_t keyBits,
                         std::int32_t genKeyFlags) {
  if (!enterEnrolment(component, commonName, keyBits, genKeyFlags)) return {};
  Enrolment enrolment{component.keyRequest, commonName};
  if (prepare(enrolment))
    component.csrForSign = generateKeyAndRequest(enrolment, platform::AT_KEYEXCHANGE);
  if (component.keyRequest.errorCode != code::kSuccess) discardMadeKeys(enrolment);
  takeKeyRequestResult(component);
  return component.csrForSign;
}

std::int32_t CreatePKCS10Pair(Component& component, std::u16string_view commonName,
                              std::int32_t keyBits, std::int32_t genKeyFlags) {
  if (!enterEnrolment(component, commonName, keyBits, genKeyFlags)) return component.errorCode;
  KeyRequest& request = component.keyRequest;
  request.signRequest.clear();
  request.encryptRequest.clear();
  Enrolment enrolment{request, commonName};
  if (prepare(enrolment)) {
    request.signRequest = generateKeyAndRequest(enrolment, platform::AT_SIGNATURE);
    if (request.errorCode == code::kSuccess)
      request.encryptRequest = generateKeyAndRequest(enrolment, platform::AT_KEYEXCHANGE);
    if (request.errorCode != code::kSuccess) {
      request.signRequest.clear();
      request.encryptRequest.clear();
      discardMadeKeys(enrolment);
    }
  }
  component.csrForSign = request.signRequest;
  component.csrForEncrypt = request.encryptRequest;
  return takeKeyRequestResult(component);
}

std::string GetCsrForSign(Component& component) { return component.csrForSign; }
std::string GetCsrForEncrypt(Component& component) { return component.csrForEncrypt; }

}  // namespace capicomp
