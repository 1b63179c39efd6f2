#pragma once
// What the component's dialogs share: showing a form with the current user interface, the
// "Error" message box, and the file tests of their OK checks.

#include <string>
#include <string_view>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/dialog_texts.h"
#include "platform/ui/form.h"

namespace capicomp::dialogs {

// Shows the form; password fields are wiped once it is closed.
Answer runDialog(platform::ui::Form& form, platform::ui::FormBehaviour& behaviour);

// The "Error" box with the error icon; the dialog stays open behind it.
void showError(const DialogTexts& texts, const std::string& text);
// The same with a path or directory in the middle, "unspecified" when it is empty.
void showError(const DialogTexts& texts, const AroundPath& message, std::string_view path);

// Whether a file (not a directory) exists at `path`.
bool pfxFileExists(const std::string& path);

// The characters of a password field that OK needs: the minimum, and at least one when
// `atLeastOne` and the minimum is 0.
bool longEnough(const std::string& text, PasswordRange range, bool atLeastOne);

// The range label of dialogs 203 and 206: `format` holds two %d, the first shown as 1 when the
// minimum is 0.
std::string rangeLabel(const char* format, PasswordRange range);

platform::ui::Control field(int id, platform::ui::ControlKind kind, std::string caption,
                            std::string text);
platform::ui::Control button(int id, std::string caption, bool enabled = true);
// The OK and Cancel buttons that end a dialog's form.
void addOkCancel(platform::ui::Form& form, const DialogTexts& texts, bool okEnabled = true);
platform::ui::Control readOnlyField(int id, platform::ui::ControlKind kind, std::string caption,
                                    std::string text);

}  // namespace capicomp::dialogs
