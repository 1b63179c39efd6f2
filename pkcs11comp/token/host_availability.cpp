/*
 * Decides once per process whether PKCS#11 modules can run in a separate host program. It looks
 * for the program, the p11-kit client and a usable server address in that order, and the first
 * obstacle becomes the logged reason. Setting the environment variable comes last, when all else
 * is in place.
 */
#include "pkcs11comp/token/host_availability.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "pkcs11comp/state/diagnostics.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11host/host_protocol.h"
#include "platform/module_host_address.h"
#include "platform/paths.h"

namespace pkcs11comp::token {
namespace {

using platform::kModuleHostAddressVariable;

std::string g_hostProgram;

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// A path given by setModuleHostProgram is returned as it is, without the test for an executable.
std::string findHostProgram() {
  if (!g_hostProgram.empty()) return g_hostProgram;
  for (const std::string& directory :
       {platform::executableDirectory() + "/", ownLibraryDirectory()}) {
    if (std::string path = directory + pkcs11host::kProgramName; isExecutable(path)) return path;
  }
  return {};
}

// Linux lists one entry per thread here. A directory that cannot be opened counts as threaded, so
// the environment is left alone.
bool singleThreaded() {
  std::error_code error;
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task", error);
  return !error && std::distance(tasks, std::filesystem::directory_iterator()) == 1;
}

// Empty when modules can run in hosts, else why not.
std::string hostUnavailableReason() {
  const std::string program = findHostProgram();
  if (program.empty()) return std::string("no ") + pkcs11host::kProgramName + " installed";
  if (::access(kClientLibrary, R_OK) != 0) {
    return std::string(kClientLibrary) + " is missing (package p11-kit-modules)";
  }
  const std::optional<std::string> wanted = platform::moduleHostAddress(program);
  if (!wanted) return program + ": a path p11-kit cannot start";
  const char* current = std::getenv(kModuleHostAddressVariable);
  if (current && *wanted == current) return {};
  // A variable that is set but empty passes this test and is treated like an unset one.
  if (current && *current) return std::string(kModuleHostAddressVariable) + " names another server";
  if (!singleThreaded()) {
    return std::string(kModuleHostAddressVariable) +
           " is not set and the program runs threads already";
  }
  ::setenv(kModuleHostAddressVariable, wanted->c_str(), 1);
  return {};
}

}  // namespace

void setModuleHostProgram(std::string path) { g_hostProgram = std::move(path); }

bool moduleHostAvailable() {
  // The initialiser runs at the first call only, so later changes to the environment or the
  // program path have no effect.
  static const bool available = [] {
    const std::string reason = hostUnavailableReason();
    if (!reason.empty()) diagnose("PKCS#11 modules run inside this process: " + reason);
    return reason.empty();
  }();
  return available;
}

}  // namespace pkcs11comp::token
