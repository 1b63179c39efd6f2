#pragma once
// A warning the user reads and closes, shown without holding the agent's loop: for what a
// dialog asked for that could not be done in full (a setting that could not be kept).

#include <string>

namespace agent {

// Shows `text` under `caption` with an OK button; the window goes when it is closed. Needs
// GTK initialised.
void showNotice(const std::string& caption, const std::string& text);

}  // namespace agent
