#pragma once
// Where the store layers keep their files. Internal to platform/store.

#include <string>
#include <string_view>

namespace platform {

// userDataDirectory() + "/" + fileName, creating a missing $XDG_DATA_HOME first. Throws
// PlatformError ERROR_ACCESS_DENIED when the directory cannot be made or is not private.
std::string storeFilePath(std::string_view fileName);

}  // namespace platform
