/*
 * Signs with an RSA private key chosen from the shared component state and leaves the Base64
 * signature there. Both signing functions clear the last error, require an initialised crypto
 * library and take their key from one common helper; one then signs text bytes with SHA-256, the
 * other a ready SHA-1 digest wrapped as DigestInfo. The result is stored only after signing has
 * succeeded, so after a failed run GetPKCS1Data still returns the previous signature.
 */
#include "pkcs11comp/sign/sign_pkcs1.h"

#include "pkcs11comp/sign/rsa_signature.h"
#include "pkcs11comp/sign/utf16le_bytes.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/token_layer.h"

namespace pkcs11comp {

namespace {

// The key is borrowed from the state, which keeps ownership, so it must not be freed here. It is
// null whenever the code is not 0.
struct KeyChoice {
  int code = 0;
  EVP_PKEY* key = nullptr;
};

// The key of the PKCS#1 signatures, checked in this order: the current slot and the
// selected token key in token mode, the PFX key otherwise.
KeyChoice pkcs1Key(ComponentState& state) {
  if (state.tokenType == 1) {
    // The fail call has already recorded code and detail, so callers just pass the code on.
    if (!state.pfx.key) return {fail(err::PfxNoKey, "no pkcs12Cert_NoKey!!")};
    return {err::Success, state.pfx.key.get()};
  }
  // The slot is tested before the signer: with neither present the result is 36898, not 36901.
  if (!token::hasCurrentSlot()) return {fail(err::NotInitialised, "no slot!!")};
  if (!state.selectedSigner.complete()) {
    return {fail(err::Pkcs1SignFailed, "No Cert or No PriveateKey!!")};
  }
  return {err::Success, state.selectedSigner.key.get()};
}

}  // namespace

int SignPKCS1(std::optional<std::u16string_view> toSigndata) {
  ComponentState& state = componentState();
  resetLastError();
  if (!state.cryptoInitialised) return fail(err::NotInitialised, "No init crypto!!");
  if (!toSigndata) return fail(err::Parameter, "no signdata!!");
  if (toSigndata->empty()) return fail(err::Parameter, "no signdataSize!!");
  const KeyChoice choice = pkcs1Key(state);
  if (choice.code != err::Success) return choice.code;

  std::optional<Bytes> signature = signSha256(choice.key, utf16leBytes(*toSigndata));
  if (!signature) {
    return fail(err::Pkcs1SignFailed, state.tokenType != 1 ? "openssl EVP_SignFinal Error!!"
                                                           : "openssl PKCS7_dataFinal Error!!");
  }
  state.pkcs1Result = base64Encode(*signature);
  return err::Success;
}

std::string GetPKCS1Data() { return componentState().pkcs1Result; }

DigestSignature signSha1Digest(const Sha1Digest& digest) {
  ComponentState& state = componentState();
  resetLastError();
  if (!state.cryptoInitialised) return {fail(err::NotInitialised, "No init crypto!!"), {}};
  const KeyChoice choice = pkcs1Key(state);
  if (choice.code != err::Success) return {choice.code, {}};

  // A token key routes the private operation to C_Sign with CKM_RSA_PKCS.
  std::optional<Bytes> signature = token::signDigestInfo(choice.key, sha1DigestInfo(digest));
  if (!signature) {
    return {
        fail(err::Pkcs1SignFailed, state.tokenType != 1 ? "PKCS1Sign openssl PKCS11_sign Error!!"
                                                        : "Error RSA sign hash!!"),
        {}};
  }
  // Encoded before the move below gives the raw bytes away to the caller.
  state.pkcs1Result = base64Encode(*signature);
  return {err::Success, std::move(*signature)};
}

}  // namespace pkcs11comp
