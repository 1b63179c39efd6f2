#pragma once
// Where the component looks for PKCS#11 modules when nobody names them: after its own two
// module names, the modules registered with p11-kit (the system's and the user's module
// configuration), then OpenSC's module. Names given by the environment or the agent's
// pkcs11Modules setting replace the search.

#include <string>
#include <vector>

namespace pkcs11comp::token {

// Set by whoever starts the component (tests, a user): wins over everything else.
inline constexpr const char* kModuleListVariable = "NUVAREL_PKCS11_MODULES";
// Set by the agent from its pkcs11Modules setting.
inline constexpr const char* kModuleSettingVariable = "NUVAREL_PKCS11_MODULES_SETTING";

// The component's own module names, tried first.
inline constexpr const char* kDefaultModuleList = "ZOVAPKCS11V3.dll,ZOVAHiCOSPKCS11V6.dll";
// Where p11-kit keeps modules named without a folder, and OpenSC's module there.
inline constexpr const char* kModuleFolder = NUVAREL_P11_MODULE_PATH;
inline constexpr const char* kOpenScModule = NUVAREL_P11_MODULE_PATH "/opensc-pkcs11.so";

struct ModuleList {
  std::string text;  // comma-separated names or paths, tried in order
  bool searched;     // false: named by the environment or the setting
};

// The list SetTokenType puts in force: NUVAREL_PKCS11_MODULES when set and not empty, else
// NUVAREL_PKCS11_MODULES_SETTING, else the search.
ModuleList configuredModuleList();

// The file of every module p11-kit's configuration enables for this program, in p11-kit's
// order (priority, highest first, then name), read from the configuration files as p11-kit
// reads them: the package's, the system's and, except for root or where the system's
// pkcs11.conf says "user-config: none", the user's, a later file of the same name replacing
// an earlier one; "enable-in"/"disable-in" against the program's name; a module path without
// a folder is in p11-kit's module folder; "remote" modules are not modules of this program.
// No module is loaded.
std::vector<std::string> registeredModules();
// The same over the configuration folders given, in order, for the program named.
std::vector<std::string> registeredModulesIn(const std::vector<std::string>& folders,
                                             const std::string& program);

}  // namespace pkcs11comp::token
