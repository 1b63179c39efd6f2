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

// 1 HiCOS, 2, 4, or 3 for anything else, from the upper-cased name by substring.
int cardFamily(std::string_view moduleName);

}  // namespace pkcs11comp::token
