/*
 * Turns a host program's path into the address: /opt/my host becomes |'/opt/my host', while
 * /opt/host gets only the bar.
 */
#include "platform/module_host_address.h"

#include "platform/text.h"

namespace platform {

std::optional<std::string> moduleHostAddress(const std::string& hostProgram) {
  if (hostProgram.find_first_of("'\"\\") != std::string::npos) return std::nullopt;
  if (hostProgram.find_first_of(kWhiteSpace) == std::string::npos) return "|" + hostProgram;
  return "|'" + hostProgram + "'";
}

}  // namespace platform
