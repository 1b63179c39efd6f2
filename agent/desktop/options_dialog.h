#pragma once
// The Options dialog: the log window's line count, the session time-out, a card module's time
// for each call, and the origins
// allowed to open sessions (which it can take off the list); and the settings files the agent
// did not use because someone else could have written them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/open_dialog.h"

namespace agent {

struct OptionsValues {
  std::int32_t keepLines = 0;
  std::int32_t sessionTimeoutMinutes = 0;
  std::int32_t moduleCallSeconds = 0;
  std::vector<std::string> allowedOrigins;
};

// Opens the dialog modally with `current`, and above the fields each of `refusedFiles` (a
// settings file that was not used, and why), and returns while it is open: the agent's loop
// goes on serving. OK tells `chosen` the values typed; Cancel and closing the window end it
// without a word.
platform::ui::OpenDialog openOptionsDialog(const OptionsValues& current,
                                           const std::vector<std::string>& refusedFiles,
                                           std::function<void(const OptionsValues&)> chosen);

// The text that says a settings file was not used: "Not used: " and the reason.
std::string refusedFileNote(const std::string& refusal);

// A digits-only field read as a decimal number: empty reads 0, and a number past `highest`
// reads `highest`, so that what is stored can always be read back at the next start.
std::int32_t readDecimalField(std::string_view digits, std::int32_t highest);
// The range shown beside a field: "0 to 100000", with `note` in brackets when given.
std::string optionRange(std::int32_t highest, const char* note);

}  // namespace agent
