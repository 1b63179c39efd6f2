// Hostile input for the certificate component: bytes as a certificate, as a PFX file, as an
// envelope, and as Base64, hex key and filter text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "capicomp/crypt/envelope_decrypt.h"
#include "capicomp/crypt/text_bytes.h"
#include "capicomp/pfx/pkcs12_contents.h"
#include "capicomp/state/base64.h"
#include "capicomp/stores/cert_filter.h"
#include "capicomp/stores/cert_info.h"

// One input goes through every parser in turn, and none of them depends on the result of another.
// Return values are dropped because only a crash or a sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const capicomp::CertInfo cert(bytes);
  if (cert.decoded()) {
    const auto components = capicomp::certComponents(cert.subject(), cert.issuer(), cert.serial());
    // The filter is fixed here so that the certificate's own names are what varies; the loop near
    // the end turns this round.
    for (const auto& alternative : capicomp::parseCertFilter("S_CN=%a%,S_O=b//I_C=c,S_SN=0a")) {
      capicomp::alternativePasses(alternative, components, capicomp::FilterMode::kEachCondition);
      capicomp::alternativePasses(alternative, components, capicomp::FilterMode::kDefault);
    }
    cert.notAfter(capicomp::DateForm::kFull);
    cert.thumbprint();
  }
  // The seeds use the empty password; a file made without one has the absent password.
  if (const auto pfx = capicomp::Pkcs12File::parse(bytes)) {
    // The loop stops at the first password that verifies, so contents() is read once at most and
    // only after a successful check.
    for (const auto password :
         {std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
      if (!pfx->verifyPassword(password)) continue;
      pfx->contents(password);
      break;
    }
  }
  // d2i_PKCS7 moves the pointer it is given, so it gets a copy and data still marks the start for
  // the store entry below.
  const unsigned char* cursor = data;
  if (const ossl::Ptr<PKCS7> message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(size)));
      message) {
    const auto store = platform::openMemoryStore();
    // The entry carries the input bytes themselves and no key provider, so the envelope is opened
    // against a store that names no private key.
    store->add({{data, data + size}, std::nullopt, std::nullopt}, platform::AddDisposition::Always);
    capicomp::openEnvelope(*message, *store, capicomp::InterfaceLanguage::english);
  }
  capicomp::decodeHexKey(text);
  capicomp::bytesText(bytes, 0);
  capicomp::bytesText(bytes, capicomp::kNarrowText);
  capicomp::base64Decode(text);
  const auto certComponents = capicomp::certComponents(text, text, "00");
  for (const auto& alternative : capicomp::parseCertFilter(text)) {
    capicomp::alternativePasses(alternative, certComponents, capicomp::FilterMode::kEachCondition);
    capicomp::alternativePasses(alternative, certComponents, capicomp::FilterMode::kDefault);
  }
  return 0;
}
