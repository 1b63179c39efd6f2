#pragma once
// Choosing certificates: filter text, key-usage mask, validity at a check time and a date
// preference, over certificates in the order their store gives them.

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capicomp/stores/cert_info.h"

namespace capicomp {

// `flags` bits read by the search.
inline constexpr std::int32_t kSelectionModeMask = 0x3;
inline constexpr std::int32_t kSelectPreferredOnly = 2;
inline constexpr std::int32_t kCheckValidity = 0x4;
inline constexpr std::int32_t kEachConditionFilter = 0x8;
inline constexpr std::int32_t kPreferEarliestNotBefore = 0x20;
inline constexpr std::int32_t kPreferLatestNotAfter = 0x40;
inline constexpr std::int32_t kPreferEarliestNotAfter = 0x80;

// Key-usage bits of certification authorities: their certificates are never chosen.
inline constexpr std::uint8_t kCertificateSigningUsages = 0x04 | 0x02;

struct SearchOptions {
  std::string_view certFilter;
  std::int32_t flags = 0;
  // Every bit must be in the certificate's key usage when above 0.
  std::int32_t keyUsage = 0;
  std::optional<std::time_t> checkTime;  // none: now
};

struct SearchResult {
  std::int32_t code = 0;          // 0, or 5010, 5011, 5012, 5017
  std::vector<std::size_t> kept;  // indexes into the searched certificates, in store order
};

// The search over a store: every passing certificate, or with selection mode 2 the single
// preferred one (the first in store order among equals).
SearchResult searchStoreCertificates(std::span<const CertInfo> certificates,
                                     const SearchOptions& options);

// The search over the certificates of a PFX file: the first that passes, without preference.
SearchResult searchPfxCertificates(std::span<const CertInfo> certificates,
                                   const SearchOptions& options);

}  // namespace capicomp
