/*
 * Reads single fields of the selected signer certificate. Except for the Base64 getter, each
 * function hands a small lambda to one helper, which clears the component's error code, decodes
 * the stored bytes afresh and applies the lambda. Nothing is cached, so a change of signer shows
 * in the next call.
 */
#include "capicomp/stores/cert_fields.h"

#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_info.h"

namespace capicomp {
namespace {

// The plain auto return type yields a value, not a reference into cert, which is destroyed on
// return. It also lets text and integer fields share this helper.
template <typename Field>
auto signerField(Component& component, Field field) {
  component.errorCode = code::kSuccess;
  const CertInfo cert(component.signerCertBytes.bytes());
  return field(cert);
}

}  // namespace

// Encodes the stored bytes without decoding the certificate, and leaves errorCode as the previous
// call set it.
std::string GetCertB64(Component& component) {
  std::string text;
  component.signerCertBytes.base64Encode(text);
  return text;
}

std::string GetCertSubject(Component& component) {
  return signerField(component, [](const CertInfo& c) { return c.subject(); });
}

std::string GetCertSubjectCN(Component& component) {
  return signerField(component, [](const CertInfo& c) { return c.subjectCN(); });
}

std::string GetCertIssuer(Component& component) {
  return signerField(component, [](const CertInfo& c) { return c.issuer(); });
}

std::string GetCertSerial(Component& component) {
  return signerField(component, [](const CertInfo& c) { return c.serial(); });
}

std::string GetCertFinger(Component& component) {
  return signerField(component, [](const CertInfo& c) { return c.thumbprint(); });
}

std::string GetCertNotBefore(Component& component) {
  return signerField(component, [](const CertInfo& c) { return c.notBefore(DateForm::kCompact); });
}

std::string GetCertNotAfter(Component& component) {
  return signerField(component, [](const CertInfo& c) { return c.notAfter(DateForm::kCompact); });
}

std::int32_t GetCertKeyUsage(Component& component) {
  // The explicit return type fixes what signerField deduces, whatever integer type keyUsage() has.
  return signerField(component, [](const CertInfo& c) -> std::int32_t { return c.keyUsage(); });
}

}  // namespace capicomp
