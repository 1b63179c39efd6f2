/*
 * Builds the full path of a store file, making a missing data home first and turning any standard
 * exception on the way into one PlatformError.
 */
#include "platform/store/store_paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/store/status.h"

namespace platform {

std::string storeFilePath(std::string_view fileName) {
  try {
    if (const char* base = std::getenv("XDG_DATA_HOME"); base && *base) {
      std::error_code ignored;  // a failure shows in userDataDirectory() below
      // True only if a directory was created, so one that already exists keeps its permissions.
      if (std::filesystem::create_directories(base, ignored)) {
        std::filesystem::permissions(base, std::filesystem::perms::owner_all, ignored);
      }
    }
    return userDataDirectory() + "/" + std::string(fileName);
  } catch (const std::exception& e) {
    throw PlatformError(ERROR_ACCESS_DENIED, std::string("user data directory: ") + e.what());
  }
}

}  // namespace platform
