#pragma once
// The GTK 3 dialogs of a desktop session.

#include <memory>

#include "platform/ui/user_interface.h"

namespace platform::ui {

// Initialises GTK on first use (gtk_init_check, so a missing or refused display is an answer,
// not an abort). Null when GTK cannot open the display. GTK runs on the thread that runs the
// default main context's loop: a dialog asked for on another thread (a component call on its
// session's thread) is shown there, driven by its signals, while the asking thread waits for
// each answer and runs a form's behaviour itself; nothing runs a loop inside that loop. Where
// no thread runs that loop, the asking thread runs GTK itself with a loop of its own until the
// dialog answers, so only one thread may then.
std::unique_ptr<UserInterface> makeGtkUserInterface();

// Answers every dialog open in the process as if its window were closed (the chooser is
// cancelled, a message box gives its close answer, a form hears Cancel), so that the thread
// waiting for each one goes on: the agent ends while a component shows a dialog. The dialogs of
// every library instance count, as GTK is one for all of them. Does nothing where no window was
// ever shown. Call from the thread that runs GTK.
void cancelOpenDialogs();

}  // namespace platform::ui
