/*
 * Turns a configured list into module names, finds the library for a name and derives a card type
 * from it. openVendorLibrary takes a single entry as splitModuleList leaves it, and an empty one
 * loads nothing.
 */
#include "pkcs11comp/token/module_list.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/module_search.h"

namespace pkcs11comp::token {
namespace {

// The text must be in upper case, because cardFamily compares it with the upper-cased name.
struct FamilyRule {
  const char* contains;
  int cardType;
};

// First match wins.
constexpr FamilyRule kFamilyRules[] = {
    {"HICOSPKCS11V5.DLL", 1}, {"HICOSPKCS11V6.DLL", 1}, {"PKCS11V3.DLL", 2},
    {"DKCK232.DLL", 4},       {"ETPKCS11.DLL", 4},      {"ETOKEN.DLL", 4},
};

}  // namespace

std::vector<std::string> splitModuleList(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // At the last entry comma is npos, and substr cuts the oversized length to what remains. "a,
    // b,," gives "a", "b" and two empty names.
    std::string_view name = list.substr(start, comma - start);
    const std::size_t first = name.find_first_not_of(" \t");
    name = first == std::string_view::npos
               ? std::string_view()
               : name.substr(first, name.find_last_not_of(" \t") - first + 1);
    names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

std::string ownLibraryDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ownLibraryDirectory), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  // Without a slash, npos + 1 wraps to 0 and the result is empty.
  return path.substr(0, path.rfind('/') + 1);
}

platform::SharedLibrary openVendorLibrary(const std::string& name) {
  if (name.empty()) return {};
  platform::SharedLibrary library = platform::SharedLibrary::openBySearch(name);
  const std::string& directory = componentState().componentDirectory;
  // A name with a slash is a path already, so no folder is put before it.
  if (name.find('/') != std::string::npos) return library;
  if (!library && !directory.empty()) library = platform::SharedLibrary::open(directory + name);
  if (!library) library = platform::SharedLibrary::open(std::string(kModuleFolder) + "/" + name);
  return library;
}

// "ZOVAPKCS11V3.dll" contains PKCS11V3.DLL and gives 2; "opensc-pkcs11.so" matches no rule and
// gives 3.
int cardFamily(std::string_view moduleName) {
  std::string upper(moduleName);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const auto& rule : kFamilyRules) {
    if (upper.find(rule.contains) != std::string::npos) return rule.cardType;
  }
  return 3;
}

}  // namespace pkcs11comp::token
