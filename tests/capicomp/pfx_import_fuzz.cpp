// Hostile PFX files opened as the PFX operations open them: read from a file, decrypted with
// the empty password (and the absent one), their keys imported into key containers of a
// private user, searched, and deleted again on close.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/stores/store_search.h"

namespace {

std::filesystem::path& home() {
  static std::filesystem::path folder;
  return folder;
}

void removeHome() {
  std::error_code ignored;
  std::filesystem::remove_all(home(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nuvarel-pfx-fuzz-XXXXXX");
  if (!::mkdtemp(pattern.data())) return 1;
  home() = pattern;
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
  std::atexit(removeHome);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = (home() / "input.pfx").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  capicomp::PfxTempStore store;
  if (store.open(path, "", capicomp::kPfxImportFlagsMask) == 0) {
    capicomp::searchPfxStore(store, {"", 0, 0, std::nullopt});
    capicomp::searchPfxStore(store, {"S_CN=Seed", 0x8, 0x80, std::nullopt});
  }
  store.close();
  return 0;
}
