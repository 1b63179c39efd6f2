/*
 * Walks the certificates once in store order, drops those that fail a test, and collects the
 * indexes of the rest with one result code. Store and PFX searches share the loop and differ in
 * when it stops: a PFX search ends at the first pass, while a store search goes on, keeping each
 * pass or just the preferred one. Some rejections are silent and others record a code, which a
 * later kept certificate overwrites with success.
 */
#include "capicomp/stores/cert_search.h"

#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_filter.h"

namespace capicomp {
namespace {

enum class Variant { kStore, kPfx };

bool passesFilter(const std::vector<FilterAlternative>& alternatives, const CertInfo& cert,
                  FilterMode mode) {
  // No alternatives means no restriction. Otherwise one passing alternative is enough.
  if (alternatives.empty()) return true;
  const CertComponents components = certComponents(cert.subject(), cert.issuer(), cert.serial());
  for (const auto& alternative : alternatives) {
    if (alternativePasses(alternative, components, mode)) return true;
  }
  return false;
}

// When several preference bits are set, the first one tested here wins; with none, the latest
// start date does. Dates compare as text, which works because the fields are zero-padded and run
// from year to second: "2024/09/30" sorts before "2024/10/01". The comparisons are strict, so on a
// tie the earlier certificate stays.
bool isPreferred(const CertInfo& candidate, const CertInfo& best, std::int32_t flags) {
  if (flags & kPreferEarliestNotBefore) {
    return candidate.notBefore(DateForm::kFull) < best.notBefore(DateForm::kFull);
  }
  if (flags & kPreferLatestNotAfter) {
    return candidate.notAfter(DateForm::kFull) > best.notAfter(DateForm::kFull);
  }
  if (flags & kPreferEarliestNotAfter) {
    return candidate.notAfter(DateForm::kFull) < best.notAfter(DateForm::kFull);
  }
  return candidate.notBefore(DateForm::kFull) > best.notBefore(DateForm::kFull);
}

SearchResult search(std::span<const CertInfo> certificates, const SearchOptions& options,
                    Variant variant) {
  SearchResult result;
  const auto alternatives = parseCertFilter(options.certFilter);
  const FilterMode mode =
      options.flags & kEachConditionFilter ? FilterMode::kEachCondition : FilterMode::kDefault;
  const std::time_t checkTime = options.checkTime.value_or(std::time(nullptr));
  // The mode is a two-bit number, not a flag: 0x46 & 3 is 2 and selects the preferred one, while
  // mode 3 keeps each pass.
  const bool preferredOnly =
      variant == Variant::kStore && (options.flags & kSelectionModeMask) == kSelectPreferredOnly;
  // A failed test reports its code only while nothing is kept, except over a PFX file.
  const auto noteFailure = [&](std::int32_t failure) {
    if (variant == Variant::kPfx || result.kept.empty()) result.code = failure;
  };
  const CertInfo* best = nullptr;

  for (std::size_t i = 0; i < certificates.size(); ++i) {
    const CertInfo& cert = certificates[i];
    // Undecoded, self-issued and signing-authority certificates are passed over without a code, so
    // they cannot replace a failure noted earlier.
    if (!cert.decoded() || cert.subject() == cert.issuer() ||
        (cert.keyUsage() & kCertificateSigningUsages)) {
      continue;
    }
    // With 0xC0 required, a certificate that has only 0x80 fails, since each requested bit must be
    // present.
    if (options.keyUsage >= 1 && (cert.keyUsage() & options.keyUsage) != options.keyUsage) {
      noteFailure(code::kInappropriateKeyUsage);
      continue;
    }
    if (!passesFilter(alternatives, cert, mode)) continue;
    if (options.flags & kCheckValidity) {
      const Validity validity = cert.validityAt(checkTime);
      if (validity != Validity::kValid) {
        noteFailure(validity == Validity::kExpired ? code::kCertificateExpired
                                                   : code::kCertificateNotYetValid);
        continue;
      }
    }
    if (variant == Variant::kPfx) {
      result.kept.push_back(i);
      result.code = code::kSuccess;
      break;
    }
    const bool better = !best || isPreferred(cert, *best, options.flags);
    if (better) best = &cert;
    if (!preferredOnly) {
      result.kept.push_back(i);
      result.code = code::kSuccess;
    } else if (better) {
      // The new preferred index replaces the former one, so kept never holds more than one entry
      // in this mode.
      result.kept.assign(1, i);
      result.code = code::kSuccess;
    }
  }
  // Success with nothing kept means no coded test failed: the list was empty, or its certificates
  // fell to the silent tests or the filter.
  if (result.code == code::kSuccess && result.kept.empty()) {
    result.code = code::kCertificateNotFound;
  }
  return result;
}

}  // namespace

SearchResult searchStoreCertificates(std::span<const CertInfo> certificates,
                                     const SearchOptions& options) {
  return search(certificates, options, Variant::kStore);
}

SearchResult searchPfxCertificates(std::span<const CertInfo> certificates,
                                   const SearchOptions& options) {
  return search(certificates, options, Variant::kPfx);
}

}  // namespace capicomp
