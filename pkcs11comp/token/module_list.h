#pragma once
// Which PKCS#11 modules the component tries, how it finds a vendor library, and the card
// family a module's name stands for.

#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_library.h"

namespace pkcs11comp::token {

// The names of a comma-separated list without the blanks around them, empty entries kept
// (they load as nothing).
std::vector<std::string> splitModuleList(std::string_view list);

// The directory of the library holding this code, ending in "/".
std::string ownLibraryDirectory();

// Loads a vendor library by the platform search (beside the executable, then the system
// search), and failing that a bare name from componentDirectory, then from p11-kit's module
// folder. Empty on failure.
platform::SharedLibrary openVendorLibrary(const std::string& name);

// The absolute path of a vendor library found as openVendorLibrary would find it, without
// loading it: a path as it stands; a bare name beside the executable, in LD_LIBRARY_PATH's
// folders and the system's library folders, in componentDirectory, in p11-kit's module
// folder. Empty when there is no such regular file.
std::string locateVendorLibrary(const std::string& name);
// `path` with its links resolved (realpath), or as given when it cannot be: one library under
// two names (a link in p11-kit's folder, a module linked as each name a list tries) is one.
std::string resolvedPath(const std::string& path);

// Whether the vendor library is there: found (locateVendorLibrary) where modules run in
// hosts, since this process must not load it; loaded and unloaded again where they do not.
bool vendorLibraryPresent(const std::string& name);

// 1 HiCOS, 2, 4, or 3 for anything else, from the upper-cased name by substring.
int cardFamily(std::string_view moduleName);

}  // namespace pkcs11comp::token
