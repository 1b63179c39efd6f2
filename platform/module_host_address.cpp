#include "platform/module_host_address.h"

namespace platform {

std::optional<std::string> moduleHostAddress(const std::string& hostProgram) {
  if (hostProgram.find_first_of("'\"\\") != std::string::npos) return std::nullopt;
  if (hostProgram.find_first_of(" \t\n\v\f\r") == std::string::npos) return "|" + hostProgram;
  return "|'" + hostProgram + "'";
}

}  // namespace platform
