/*
 * Finds the certificate and private key of the chosen signer and signs digests with them.
 * findSignerKey() checks the component's state and looks the certificate up by thumbprint,
 * acquireSignerKey() opens its key into component.signerProvider, and signDigest() uses that
 * provider, so they must run in this order. The personal store and the provider are kept on the
 * component, while a PFX store belongs to the SignerKey and lasts as long as it does.
 */
#include "capicomp/sign/signer_key.h"

#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/pfx/path_rules.h"
#include "capicomp/sign/signer_pfx_password.h"
#include "capicomp/signer/signer_reset.h"
#include "capicomp/state/hex.h"
#include "capicomp/state/key_request.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/personal_store.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// The store the signer lives in: the kept personal store, or the PFX file opened now.
platform::CertificateStore* signerStore(Component& component, SignerKey& signer) {
  if (component.signerMedia == kMediaPersonalStore) {
    // Opened on first need and reused by later signatures, until signDigest() drops it after a
    // failure.
    if (!component.signerStore) component.signerStore = openPersonalStore(component);
    return component.signerStore.get();
  }
  if (component.signerMedia == kMediaPfxFile) {
    const std::string path =
        joinPathBySeparator(component.signerCertFilePath, component.signerCertFileName);
    if (!regularFileExists(path)) {
      setResult(component, component.profile.missingSignerPfxCode, platform::ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    // The store is placed in `signer` before it is opened, because the raw pointer returned below
    // must stay valid after this function ends.
    signer.pfx = std::make_unique<PfxTempStore>();
    const SignerPfxPassword password(component, path);
    const std::int32_t opened = signer.pfx->open(path, password.text(), platform::CRYPT_EXPORTABLE);
    if (opened != code::kSuccess) {
      setResult(component, opened, signer.pfx->lastError());
      return nullptr;
    }
    return signer.pfx->store();
  }
  setResult(component, code::kSignerNotChosen);
  return nullptr;
}

}  // namespace

std::optional<SignerKey> findSignerKey(Component& component, std::u16string_view content,
                                       std::int32_t missingInfoCode) {
  enterOperation(component);
  if (content.empty()) {
    setResult(component, code::kWrongParameters);
    return std::nullopt;
  }
  if (!requireUnprotected(component)) return std::nullopt;
  // Both are needed: ImportPfxToIE and QueryPfxInfo fill signerCertBytes without setting a hash,
  // so the bytes alone do not make a chosen signer.
  if (component.signerCertHash.empty() || component.signerCertBytes.empty()) {
    setResult(component, code::kSignerNotChosen);
    return std::nullopt;
  }

  SignerKey signer;
  platform::CertificateStore* store = signerStore(component, signer);
  if (!store) return std::nullopt;
  std::optional<platform::Certificate> found;
  try {
    for (auto& entry : store->certificates()) {
      // The comparison is of text and case counts, so signerCertHash must be in the form
      // hexEncode() gives.
      if (hexEncode(platform::thumbprintOf(entry.certificate.der)) == component.signerCertHash) {
        found = std::move(entry.certificate);
        break;
      }
    }
  } catch (const platform::PlatformError& error) {
    setResult(component, code::kSignerNotChosen, error.status());
    return std::nullopt;
  }
  if (!found) {
    setResult(component, code::kSignerNotChosen);
    return std::nullopt;
  }
  if (!found->keyProviderInfo) {
    // The code is the caller's choice: SignPkcs1 reports denied store access here, SignPkcs7 a
    // failed signature.
    setResult(component, missingInfoCode);
    return std::nullopt;
  }
  // Keys made for the RSA+AES provider are reached through the first enhanced provider, as
  // the key containers of both are the same.
  auto& info = *found->keyProviderInfo;
  if (info.providerName.starts_with(kAesProviderName)) {
    // Name and type change together, since a provider is opened by both and PROV_RSA_FULL is the
    // type of the enhanced provider.
    info.providerName = kEnhancedProviderName;
    info.providerType = platform::PROV_RSA_FULL;
  }
  signer.certificate = std::move(*found);
  return signer;
}

bool acquireSignerKey(Component& component, SignerKey& signer) {
  // The previous provider goes first, so a failure below cannot leave an earlier signer's key in
  // place.
  component.signerProvider.reset();
  try {
    auto acquired = platform::acquireCertificatePrivateKey(signer.certificate);
    component.signerProvider = std::move(acquired.container);
    signer.keySpec = acquired.keySpec;
    return true;
  } catch (const platform::PlatformError& error) {
    // keyProviderInfo is read without a test because findSignerKey() returns no signer without it.
    // A provider without "Microsoft" in its name is taken for a card's, and its failure is
    // reported as a card that is not ready.
    const bool softwareProvider =
        signer.certificate.keyProviderInfo->providerName.find("Microsoft") != std::string::npos;
    setResult(component, softwareProvider ? code::kPersonalStoreAccessDenied : code::kCardNotReady,
              error.status());
    return false;
  }
}

std::optional<std::vector<std::uint8_t>> signDigest(Component& component, const SignerKey& signer,
                                                    platform::HashAlgorithm algorithm,
                                                    std::span<const std::uint8_t> digest) {
  // The provider is dereferenced here, so acquireSignerKey() must have succeeded before. Any
  // answer but ok ends the call before the key is used, and the provider stays open.
  const auto consent = dialogs::confirmProtectedKeyUse(
      *component.signerProvider, signer.keySpec, dialogs::KeyUse::sign,
      CertInfo(signer.certificate.der), component.profile.dialogLanguage);
  if (consent != dialogs::Answer::ok) {
    setResult(component, dialogs::resultOf(consent));
    return std::nullopt;
  }
  try {
    return component.signerProvider->signDigest(signer.keySpec, algorithm, digest);
  } catch (const platform::PlatformError& error) {
    // Dropping the provider and the kept store makes the next signature open both afresh; until
    // acquireSignerKey() has run again, this function must not be called.
    component.signerProvider.reset();
    component.signerStore.reset();
    setResult(component, code::kSignFailed, error.status());
    return std::nullopt;
  }
}

}  // namespace capicomp
