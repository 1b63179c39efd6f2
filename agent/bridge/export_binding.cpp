/*
 * Resolves a library's entry point with at most two lookups; given three arguments, Foo is retried
 * as _Foo@12.
 */
#include "agent/bridge/export_binding.h"

#include <string>

namespace agent {

void* bindExport(const platform::SharedLibrary& module, std::string_view name, int argumentCount) {
  const std::string plain(name);
  if (void* entry = module.symbol(plain.c_str())) return entry;
  const std::string decorated = "_" + plain + "@" + std::to_string(4 * argumentCount);
  return module.symbol(decorated.c_str());
}

}  // namespace agent
