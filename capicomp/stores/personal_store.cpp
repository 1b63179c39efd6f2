/*
 * Opens the "MY" system store and turns a thrown PlatformError into a recorded result and a null
 * pointer, which the caller must test.
 */
#include "capicomp/stores/personal_store.h"

#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/status.h"

namespace capicomp {

std::unique_ptr<platform::CertificateStore> openPersonalStore(Component& component) {
  try {
    return platform::openSystemStore("MY");
  } catch (const platform::PlatformError& error) {
    setResult(component, code::kOpenPersonalStoreFailed, error.status());
    return nullptr;
  }
}

}  // namespace capicomp
