#pragma once
// Where p11-kit's RPC client finds the module host that runs card vendors' PKCS#11 modules out
// of the agent: the environment variable it reads at each C_GetFunctionList, holding "|" and
// the command that starts the host. The agent sets it before it starts any thread; the token
// component checks that it names the host it expects.

#include <optional>
#include <string>

namespace platform {

inline constexpr char kModuleHostProgram[] = "nuvarel-pkcs11-host";
inline constexpr char kModuleHostAddressVariable[] = "P11_KIT_SERVER_ADDRESS";

// The address that starts `hostProgram` (an absolute path). p11-kit splits the command as a
// shell would: a path with blanks is quoted; nullopt for a path p11-kit cannot be given
// (one holding a quote or a backslash).
std::optional<std::string> moduleHostAddress(const std::string& hostProgram);

}  // namespace platform
