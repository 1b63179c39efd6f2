#pragma once
// The About box of the tray menu's "Version".

#include <string>

namespace agent {

inline constexpr char kProductName[] = "Nuvarel";
inline constexpr char kAgentVersion[] = "4.2.3.30";

// Opens "About Nuvarel" modally with the icon of `iconFile` and "Nuvarel 4.2.3.30".
void runAboutDialog(const std::string& iconFile);

}  // namespace agent
