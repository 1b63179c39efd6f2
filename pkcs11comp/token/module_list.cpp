/*
 * Splits a module list into names and finds or loads the library behind one name.
 * openVendorLibrary loads it, while locateVendorLibrary walks folders itself and only reports a
 * path, so a change to the search order in one needs a matching change in the other.
 * vendorLibraryPresent picks between the two by whether module hosts are available. Both read
 * componentDirectory from the shared component state at the time of the call.
 */
#include "pkcs11comp/token/module_list.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/host_availability.h"
#include "pkcs11comp/token/module_search.h"
#include "platform/paths.h"

namespace pkcs11comp::token {
namespace {

struct FamilyRule {
  const char* contains;
  int cardType;
};

// First match wins.
constexpr FamilyRule kFamilyRules[] = {
    {"HICOSPKCS11V5.DLL", 1}, {"HICOSPKCS11V6.DLL", 1}, {"PKCS11V3.DLL", 2},
    {"DKCK232.DLL", 4},       {"ETPKCS11.DLL", 4},      {"ETOKEN.DLL", 4},
};

// The dynamic loader's own folders after LD_LIBRARY_PATH's.
constexpr const char* kSystemLibraryFolders[] = {
    "/usr/local/lib", "/lib/" NUVAREL_LIBRARY_ARCHITECTURE,
    "/usr/lib/" NUVAREL_LIBRARY_ARCHITECTURE, "/lib", "/usr/lib"};

// stat follows links, so a link to a regular file passes, while a folder or a dangling link gives
// an empty result. An absolute path comes back with its links unresolved; a relative one goes
// through realpath. An empty path fails stat, so front() is not reached with one.
std::string regularFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  if (path.front() == '/') return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string absolute = resolved ? resolved : "";
  std::free(resolved);
  return absolute;
}

}  // namespace

// Each comma ends an entry, so "a, b,," gives "a", "b", "" and "", and an empty list gives one
// empty name. For the last entry comma is npos, and substr cuts the oversized count at the end of
// the list.
std::vector<std::string> splitModuleList(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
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
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the result is empty.
  return path.substr(0, path.rfind('/') + 1);
}

platform::SharedLibrary openVendorLibrary(const std::string& name) {
  if (name.empty()) return {};
  platform::SharedLibrary library = platform::SharedLibrary::openBySearch(name);
  const std::string& directory = componentState().componentDirectory;
  if (name.find('/') != std::string::npos) return library;
  // The strings are joined without a separator, so componentDirectory has to end in "/" here.
  if (!library && !directory.empty()) library = platform::SharedLibrary::open(directory + name);
  if (!library) library = platform::SharedLibrary::open(std::string(kModuleFolder) + "/" + name);
  return library;
}

std::string locateVendorLibrary(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return regularFile(name);
  std::vector<std::string> folders{platform::executableDirectory()};
  if (const char* variable = std::getenv("LD_LIBRARY_PATH")) {
    for (std::string_view path = variable; !path.empty();) {
      const std::size_t colon = std::min(path.find(':'), path.size());
      // Empty entries are skipped: "/a::/b" adds "/a" and "/b".
      if (colon > 0) folders.emplace_back(path.substr(0, colon));
      path.remove_prefix(std::min(colon + 1, path.size()));
    }
  }
  folders.insert(folders.end(), std::begin(kSystemLibraryFolders), std::end(kSystemLibraryFolders));
  const std::string& directory = componentState().componentDirectory;
  if (!directory.empty()) folders.push_back(directory);
  folders.emplace_back(kModuleFolder);
  for (std::string folder : folders) {
    if (folder.back() != '/') folder += '/';
    if (std::string found = regularFile(folder + name); !found.empty()) return found;
  }
  return {};
}

bool vendorLibraryPresent(const std::string& name) {
  return moduleHostAvailable() ? !locateVendorLibrary(name).empty() : !!openVendorLibrary(name);
}

// "ZOVAHiCOSPKCS11V6.dll" is upper-cased, contains "HICOSPKCS11V6.DLL" and gives 1. The rules must
// be in upper case to match.
int cardFamily(std::string_view moduleName) {
  std::string upper(moduleName);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const auto& rule : kFamilyRules) {
    if (upper.find(rule.contains) != std::string::npos) return rule.cardType;
  }
  return 3;
}

std::string resolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string real = resolved ? resolved : path;
  std::free(resolved);
  return real;
}

}  // namespace pkcs11comp::token
