#include "pkcs11comp/token/module_search.h"

#include <dlfcn.h>
#include <p11-kit/p11-kit.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace pkcs11comp::token {
namespace {

struct ModulesRelease {
  void operator()(CK_FUNCTION_LIST** modules) const noexcept { p11_kit_modules_release(modules); }
};

struct TextFree {
  void operator()(char* text) const noexcept { std::free(text); }
};

// The same file under two names (a link in p11-kit's folder) is tried once.
std::string canonical(const std::string& path) {
  std::unique_ptr<char, TextFree> resolved(realpath(path.c_str(), nullptr));
  return resolved ? resolved.get() : path;
}

std::string nonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::vector<std::string> registeredModules() {
  // Unmanaged: p11-kit hands out each module's own function list and initialises nothing;
  // the component initialises the module itself when it tries it.
  std::unique_ptr<CK_FUNCTION_LIST*, ModulesRelease> modules(
      p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED));
  std::vector<std::string> files;
  if (!modules) return files;
  for (CK_FUNCTION_LIST** module = modules.get(); *module; ++module) {
    std::unique_ptr<char, TextFree> file(p11_kit_module_get_filename(*module));
    if (!file) continue;
    files.emplace_back(file.get());
    // Kept mapped from now on, as a module is once tried: the next search (every
    // SetTokenType) then finds it loaded instead of mapping it and its libraries again.
    if (void* pinned = dlopen(file.get(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pinned);
  }
  return files;
}

ModuleList configuredModuleList() {
  for (const char* variable : {kModuleListVariable, kModuleSettingVariable}) {
    if (std::string named = nonEmptyVariable(variable); !named.empty()) {
      return {std::move(named), false};
    }
  }
  std::string text = kDefaultModuleList;
  std::set<std::string> seen;
  std::vector<std::string> found = registeredModules();
  found.emplace_back(kOpenScModule);
  for (const std::string& file : found) {
    // A comma cannot be told from the list's separator.
    if (file.find(',') != std::string::npos || !seen.insert(canonical(file)).second) continue;
    text += "," + file;
  }
  return {std::move(text), true};
}

}  // namespace pkcs11comp::token
