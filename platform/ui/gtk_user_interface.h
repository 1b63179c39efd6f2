#pragma once
// The GTK 3 dialogs of a desktop session.

#include <memory>

#include "platform/ui/user_interface.h"

namespace platform::ui {

// Initialises GTK on first use (gtk_init_check, so a missing or refused display is an answer,
// not an abort). Null when GTK cannot open the display. GTK calls must then all come from
// the calling thread.
std::unique_ptr<UserInterface> makeGtkUserInterface();

}  // namespace platform::ui
