#include "capicomp/install/accept_pkcs7.h"

#include <optional>

#include "capicomp/install/authority_install.h"
#include "capicomp/install/certificate_bundle.h"
#include "capicomp/install/key_binding.h"
#include "capicomp/keys/key_record.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/registry.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

std::int32_t installInContext(KeyRequest& request, std::string_view pkcs7) {
  setResult(request, code::kSuccess, 0);
  std::unique_ptr<platform::Registry> registry;
  if (const auto status = registryWriteProbe(registry); status != 0)
    return setStoreFailure(request, code::kPermissionDenied, status);

  const auto bytes = base64Decode(pkcs7);
  if (!bytes) return setResult(request, code::kBase64Error, 0);

  const CertificateBundle bundle = readCertificateBundle(*bytes);
  std::optional<CertInfo> candidate;
  if (!bundle.isPkcs7) {
    candidate.emplace(*bytes);
  } else {
    if (!bundle.hasCertificateList) {
      return setResult(request, code::kInvalidCertificateFormat, platform::NTE_BAD_DATA);
    }
    AuthorityInstaller authorities;
    for (const auto& der : bundle.certificates) {
      CertInfo certificate(der);
      if (!certificate.decoded()) continue;
      if (!authorities.offer(certificate)) candidate.emplace(std::move(certificate));
    }
    if (!candidate) return setResult(request, code::kKeyMismatch, 0);
  }
  if (!candidate->decoded()) {
    return setResult(request, code::kInvalidCertificateFormat, candidate->decodeError());
  }
  return bindCertificateToKey(request, *registry, *candidate);
}

}  // namespace

std::int32_t AcceptPKCS7(Component& component, std::string_view pkcs7) {
  enterOperation(component);
  if (!requireText(component, pkcs7) || !requireUnprotected(component)) return component.errorCode;
  KeyRequest& request = component.keyRequest;
  request.keyInfoRegistryPath = component.profile.keyInfoRegistryPath;
  // The returned code is dropped because the next call takes the outcome from the request.
  installInContext(request, pkcs7);
  return takeKeyRequestResult(component);
}

}  // namespace capicomp
