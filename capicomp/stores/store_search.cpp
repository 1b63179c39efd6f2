/*
 * Reads a store's certificates, decodes each into a CertInfo, runs the store or PFX search over
 * them and hands back the chosen entries. A null store and a failed read give the same code; only
 * the failed read also sets capiError.
 */
#include "capicomp/stores/store_search.h"

#include "capicomp/state/result_codes.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

using Search = SearchResult (*)(std::span<const CertInfo>, const SearchOptions&);

StoreSearchResult run(platform::CertificateStore* store, const SearchOptions& options,
                      Search search) {
  StoreSearchResult result;
  if (!store) {
    result.code = code::kCertificateNotFound;
    return result;
  }
  std::vector<platform::StoredCertificate> entries;
  try {
    entries = store->certificates();
  } catch (const platform::PlatformError& error) {
    result.code = code::kCertificateNotFound;
    result.capiError = error.status();
    return result;
  }
  std::vector<CertInfo> infos;
  infos.reserve(entries.size());
  for (const auto& entry : entries) infos.emplace_back(entry.certificate.der);
  const SearchResult found = search(infos, options);
  result.code = found.code;
  // infos was built from entries in the same order, so an index found in one is valid in the
  // other. The search lists an index at most once, so no entry is moved from twice.
  for (const auto index : found.kept) result.kept.push_back(std::move(entries[index]));
  return result;
}

}  // namespace

StoreSearchResult searchStore(platform::CertificateStore* store, const SearchOptions& options) {
  return run(store, options, searchStoreCertificates);
}

StoreSearchResult searchPfxStore(const PfxTempStore& pfx, const SearchOptions& options) {
  return run(pfx.store(), options, searchPfxCertificates);
}

}  // namespace capicomp
