#pragma once
// The pipe-separated filter list of file choosers, as pages and dialogs of this system write
// it: "All Files (*.*)|*.*||" or "Certificates (*.pfx;*.p12)|*.pfx;*.p12|All Files|*.*||".

#include <string_view>
#include <vector>

#include "platform/ui/user_interface.h"

namespace platform::ui {

// Pairs of name and ";"-separated patterns, ended by an empty field. A trailing name without
// patterns is dropped; blanks around patterns are trimmed and empty patterns skipped.
std::vector<FileFilter> parseFilterList(std::string_view list);

}  // namespace platform::ui
