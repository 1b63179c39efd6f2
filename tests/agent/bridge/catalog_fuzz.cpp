// Any allow-list file is parsed without crashing, and every entry it yields can be looked up.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/bridge/component_catalog.h"

namespace {

// A private folder for the file, removed when the run ends.
struct Scratch {
  Scratch() {
    if (!::mkdtemp(dir.data())) std::abort();
    path = dir + "/Pavonet.ini";
  }
  ~Scratch() {
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
  std::string dir = "/tmp/catalog-fuzz-XXXXXX";
  std::string path;
};

const std::string& catalogPath() {
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(catalogPath().c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  agent::ComponentCatalog catalog;
  if (!catalog.loadCatalog(catalogPath())) std::abort();
  for (const agent::CatalogEntry& entry : catalog.entries()) {
    if (catalog.findCatalogEntry(entry.fileName) < 0) std::abort();
  }
  return 0;
}
