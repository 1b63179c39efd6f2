#pragma once
// The About box of the tray menu's "Version".

#include <string>

#include "platform/ui/open_dialog.h"

namespace agent {

inline constexpr char kProductName[] = "Nuvarel";
inline constexpr char kAgentVersion[] = "4.2.3.30";

// Opens "About Nuvarel" with the icon of `iconFile` and "Nuvarel 4.2.3.30"; OK or closing the
// window ends it.
platform::ui::OpenDialog openAboutDialog(const std::string& iconFile);

}  // namespace agent
