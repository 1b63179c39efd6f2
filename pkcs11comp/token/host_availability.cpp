#include "pkcs11comp/token/host_availability.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "pkcs11comp/state/diagnostics.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11host/host_protocol.h"
#include "platform/paths.h"

namespace pkcs11comp::token {
namespace {

constexpr char kAddressVariable[] = "P11_KIT_SERVER_ADDRESS";

std::string g_hostProgram;

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string findHostProgram() {
  if (!g_hostProgram.empty()) return g_hostProgram;
  for (const std::string& directory :
       {platform::executableDirectory() + "/", ownLibraryDirectory()}) {
    if (std::string path = directory + pkcs11host::kProgramName; isExecutable(path)) return path;
  }
  return {};
}

bool singleThreaded() {
  std::error_code error;
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task", error);
  return !error && std::distance(tasks, std::filesystem::directory_iterator()) == 1;
}

// p11-kit splits the address like a command line: a path it would split or unquote is not
// passed.
bool plainPath(const std::string& path) {
  return path.find_first_of(" \t\n'\"\\") == std::string::npos;
}

// Empty when modules can run in hosts, else why not.
std::string hostUnavailableReason() {
  const std::string program = findHostProgram();
  if (program.empty()) return std::string("no ") + pkcs11host::kProgramName + " installed";
  if (::access(kClientLibrary, R_OK) != 0) {
    return std::string(kClientLibrary) + " is missing (package p11-kit-modules)";
  }
  if (!plainPath(program)) return program + ": a path p11-kit cannot start";
  const std::string wanted = "|" + program;
  const char* current = std::getenv(kAddressVariable);
  if (current && wanted == current) return {};
  if (current && *current) return std::string(kAddressVariable) + " names another server";
  if (!singleThreaded()) {
    return std::string(kAddressVariable) + " is not set and the program runs threads already";
  }
  ::setenv(kAddressVariable, wanted.c_str(), 1);
  return {};
}

}  // namespace

void setModuleHostProgram(std::string path) { g_hostProgram = std::move(path); }

bool moduleHostAvailable() {
  static const bool available = [] {
    const std::string reason = hostUnavailableReason();
    if (!reason.empty()) diagnose("PKCS#11 modules run inside this process: " + reason);
    return reason.empty();
  }();
  return available;
}

}  // namespace pkcs11comp::token
