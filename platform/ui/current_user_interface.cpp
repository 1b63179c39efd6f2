/*
 * Picks the user interface for the process: an active override if there is one, otherwise an
 * automatic choice made once and kept.
 */
#include "platform/ui/current_user_interface.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/ui/gtk_user_interface.h"
#include "platform/ui/headless_user_interface.h"

namespace platform::ui {
namespace {

std::atomic<UserInterface*> overridden{nullptr};

bool displaySet() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::unique_ptr<UserInterface> chooseAutomatically() {
  if (displaySet()) {
    // A null result means GTK could not open the display, so control falls through to headless.
    if (auto gtk = makeGtkUserInterface()) return gtk;
  }
  return std::make_unique<HeadlessUserInterface>();
}

}  // namespace

UserInterface& currentUserInterface() {
  if (UserInterface* ui = overridden.load()) return *ui;
  // Initialised under the language's own guard, so concurrent first callers share one choice.
  static const std::unique_ptr<UserInterface> automatic = chooseAutomatically();
  return *automatic;
}

// Keeping the replaced pointer is what lets overrides nest; they must end in reverse order.
UserInterfaceOverride::UserInterfaceOverride(UserInterface& ui)
    : previous_(overridden.exchange(&ui)) {}

UserInterfaceOverride::~UserInterfaceOverride() { overridden.store(previous_); }

}  // namespace platform::ui
