#pragma once
// The process-wide user interface that components and the agent show their dialogs with.

#include "platform/ui/user_interface.h"

namespace platform::ui {

// Chosen once, on first use: GTK when DISPLAY or WAYLAND_DISPLAY is set and GTK opens the
// display, headless otherwise. An active override takes precedence.
UserInterface& currentUserInterface();

// Makes `ui` the current user interface while this object lives (tests inject a scripted
// one); the previous choice comes back afterwards. Overrides nest. `ui` must outlive it.
class UserInterfaceOverride {
 public:
  explicit UserInterfaceOverride(UserInterface& ui);
  UserInterfaceOverride(const UserInterfaceOverride&) = delete;
  UserInterfaceOverride& operator=(const UserInterfaceOverride&) = delete;
  ~UserInterfaceOverride();

 private:
  UserInterface* previous_;
};

}  // namespace platform::ui
