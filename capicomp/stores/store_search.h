#pragma once
// The certificate search run over a certificate store or the store of an open PFX file.

#include <cstdint>
#include <vector>

#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/stores/cert_search.h"
#include "platform/store/certificate_store.h"

namespace capicomp {

struct StoreSearchResult {
  std::int32_t code = 0;
  std::uint32_t capiError = 0;                    // the store's status when it could not be read
  std::vector<platform::StoredCertificate> kept;  // copies, in store order
};

// A null store, or one that cannot be read, gives 5010.
StoreSearchResult searchStore(platform::CertificateStore* store, const SearchOptions& options);
// At most one certificate; a PFX store that is not open gives 5010.
StoreSearchResult searchPfxStore(const PfxTempStore& pfx, const SearchOptions& options);

}  // namespace capicomp
