#include "pkcs11comp/certs/select_cert.h"

#include <cstdint>
#include <optional>

#include "pkcs11comp/certs/cert_fields.h"
#include "pkcs11comp/state/cert_text.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/token_layer.h"

namespace pkcs11comp {
namespace {

// A signing certificate with key encipherment set needs non-repudiation as well; without key
// encipherment the signature bit is enough. An encryption certificate needs both encipherment
// bits. The extension flag is tested first because X509_get_key_usage reports all bits set when
// the extension is absent. Other types match nothing, so selection on a token ends in "No Cert!!".
bool keyUsagePasses(X509* cert, int certType) {
  // Without the extension every bit counts as clear.
  const std::uint32_t usage =
      (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) ? X509_get_key_usage(cert) : 0;
  const bool signature = usage & KU_DIGITAL_SIGNATURE;
  const bool nonRepudiation = usage & KU_NON_REPUDIATION;
  const bool keyEncipherment = usage & KU_KEY_ENCIPHERMENT;
  const bool dataEncipherment = usage & KU_DATA_ENCIPHERMENT;
  switch (certType) {
    case 1:
      return signature && (nonRepudiation || !keyEncipherment);
    case 2:
      return keyEncipherment && dataEncipherment;
    default:
      return false;
  }
}

void storeSelected(const ExtractedCert& extracted) {
  auto& state = componentState();
  // Assigns the CertFields part alone; the fingerprint lies outside it and is derived from the new
  // Base64 text next.
  static_cast<CertFields&>(state.selectedCert) = extracted.fields;
  state.selectedCert.fingerprint = certFingerprint(extracted.fields.base64);
  state.hiCertTable = extracted.hiCert;
}

int selectOnToken(int certType) {
  auto& state = componentState();
  if (!state.cryptoInitialised) return fail(err::NotInitialised, "No init crypto!!");
  if (!token::hasCurrentSlot()) return fail(err::NotInitialised, "no slot!!");
  const auto* certs = token::enumerateCertificates(certType == 1 && state.cardType == 1);
  if (!certs) return fail(err::CertEnumerate, "SelectCert enumerate_certs Error!!");
  X509* chosen = nullptr;
  std::int64_t chosenTime = 0;
  for (const auto& entry : *certs) {
    X509* cert = entry.cert.get();
    if (!cert || !keyUsagePasses(cert, certType) || !token::findPrivateKey(cert)) continue;
    // Only a strictly later notBefore replaces the choice; an unreadable one never wins.
    const auto notBefore = certTimeSeconds(X509_get0_notBefore(cert));
    if (notBefore && (!chosen || *notBefore > chosenTime)) {
      chosen = cert;
      chosenTime = *notBefore;
    }
  }
  if (!chosen) return fail(err::CertNotFound, "No Cert!!");
  const auto* key = token::findPrivateKey(chosen);
  if (!key) return fail(err::CertOrLogin, "No privateKey or No login!!");
  ossl::Ptr<EVP_PKEY> signingKey = token::tokenKey(*key);
  if (!signingKey) return fail(err::CertOrLogin, "No privateKey!!");
  X509_up_ref(chosen);
  state.selectedSigner.cert.reset(chosen);
  state.selectedSigner.key = std::move(signingKey);
  state.hiCertTable = {};
  storeSelected(extractCertFields(chosen, SerialRule::Token));
  return err::Success;
}

int selectFromPfx() {
  auto& state = componentState();
  if (!state.pfx.cert) return fail(err::PfxNoCert, "No PKCS12 Cert!");
  // Cleared up front because a failed extraction returns without reaching storeSelected.
  state.hiCertTable = {};
  // Through the Base64 text, as every certificate input: over 4096 bytes it does not decode.
  const auto extracted =
      extractCertFields(certificateBase64(state.pfx.cert.get()), SerialRule::Plain);
  // extractCertFields has already recorded the error, so its code is passed on as it is.
  if (!extracted) return state.errorCode;
  storeSelected(*extracted);
  return err::Success;
}

}  // namespace

int SelectCert(int certType) {
  auto& state = componentState();
  // Done before any check, so a failed selection leaves no signer from an earlier one.
  state.selectedSigner.reset();
  resetLastError();
  return state.tokenType == 1 ? selectFromPfx() : selectOnToken(certType);
}

std::string GetSelectedCertB64() { return componentState().selectedCert.base64; }
std::string GetSelectedCertSerial() { return componentState().selectedCert.serial; }
std::string GetSelectedCertSubject() { return componentState().selectedCert.subject; }
std::string GetSelectedCertIssuer() { return componentState().selectedCert.issuer; }
std::string GetSelectedCertNotBefore() { return componentState().selectedCert.notBefore; }
std::string GetSelectedCertNotAfter() { return componentState().selectedCert.notAfter; }
std::string GetCertFinger() { return componentState().selectedCert.fingerprint; }
// Records are addressed by their position in the certificate, not by OID: a different attribute
// order would change what these getters answer. Two of them read the same second record.
std::string GetHiCertType() { return componentState().hiCertTable[0].value; }
std::string GetHiCertTailCitizenID() { return componentState().hiCertTable[1].value; }
std::string GetCardPriSec() { return componentState().hiCertTable[1].value; }
std::string GetHiCertUniformOrganizationID() { return componentState().hiCertTable[2].value; }

}  // namespace pkcs11comp
