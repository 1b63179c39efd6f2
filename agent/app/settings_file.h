#pragma once
// Changing one setting in the agent's settings file while keeping the rest of it, comments
// included, as the user wrote it.

#include <string>
#include <string_view>

namespace agent {

// Sets `key = value` in the settings file at `path`: the first line of that key is replaced
// and any later one dropped, or the line is appended; a missing file is created (mode 0600).
// The new text replaces the file in one step (a file written beside it, then renamed), so a
// failure leaves the old file whole. Throws std::system_error.
void storeSetting(const std::string& path, std::string_view key, std::string_view value);

// The text of a settings file with `key = value` put in, by the rule above.
std::string withSetting(std::string_view text, std::string_view key, std::string_view value);

}  // namespace agent
