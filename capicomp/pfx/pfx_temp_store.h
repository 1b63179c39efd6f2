#pragma once
// A PFX file opened as a temporary certificate store for one operation. Its private keys are
// imported into fresh key containers that live in this process only (so that reading a PFX file
// writes nothing, also where the user's store takes no writes, and a killed process leaves no
// key behind); closing deletes them, except those kept for good with keepKeyOf().

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/certificate_store.h"

namespace capicomp {

struct Pkcs12Contents;

// Import flags that open() passes on to the imported keys.
inline constexpr std::uint32_t kPfxImportFlagsMask = 0x3;  // exportable, user-protected

class PfxTempStore {
 public:
  PfxTempStore() = default;
  ~PfxTempStore();
  PfxTempStore(const PfxTempStore&) = delete;
  PfxTempStore& operator=(const PfxTempStore&) = delete;

  // Opens the file: 0, or 5005 for an empty path, 5401 when the file cannot be read, 5207
  // when it is not a PFX file, 5208 when the password does not verify or the import fails.
  // An empty password that does not verify is retried as the absent password.
  std::int32_t open(const std::string& fullPath, std::string_view password,
                    std::uint32_t importFlags);
  // Deletes the imported key containers not kept, then drops the store.
  void close() noexcept;
  // Stores the key container of `certificate`, one of this store's, in the user's store, where
  // it stays after closing. Throws PlatformError when it cannot be stored.
  void keepKeyOf(const platform::Certificate& certificate);

  // The store of the open file, or null.
  platform::CertificateStore* store() const { return store_.get(); }
  // The system status of the last failing step (for the caller's capiErrorCode).
  std::uint32_t lastError() const { return lastError_; }

 private:
  std::int32_t import(const Pkcs12Contents& contents, std::uint32_t importFlags);
  void deleteContainers() noexcept;

  std::unique_ptr<platform::CertificateStore> store_;
  std::vector<std::string> containers_;
  std::uint32_t lastError_ = 0;
};

}  // namespace capicomp
