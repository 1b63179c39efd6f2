/*
 * Runs a form with the current user interface and supplies the controls, checks and error boxes
 * that the dialogs are built from. A dialog makes its form with the control helpers and passes it
 * with its behaviour to runDialog, which turns the closing button into an Answer; resultOf then
 * maps that to a result code. While the form is open, the behaviour uses the file and length
 * checks to decide whether OK may go ahead.
 */
#include "capicomp/dialogs/dialog_support.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "capicomp/state/result_codes.h"
#include "platform/ui/current_user_interface.h"

namespace capicomp::dialogs {

namespace ui = platform::ui;

std::int32_t resultOf(Answer answer) {
  switch (answer) {
    case Answer::ok:
      return code::kSuccess;
    case Answer::cancelled:
      return code::kUserCancelled;
    case Answer::unavailable:
      break;
  }
  return code::kMemoryAllocation;
}

// The swap comes before the defaults: {10, 6} becomes {6, 10}, {8, 0} becomes {0, 8} and {0, 0}
// becomes {0, 16}. Afterwards the minimum is at least 0, the maximum at least 1, and the two are
// in order.
PasswordRange normaliseRange(PasswordRange range) {
  if (range.min > range.max) std::swap(range.min, range.max);
  if (range.min <= 0) range.min = 0;
  if (range.max <= 0) range.max = 16;
  return range;
}

// A path that ends in "/" has an empty file name: "/x/" gives "/x" and "".
SplitPath splitPfxPath(std::string_view path) {
  const auto at = path.rfind('/');
  if (at == std::string_view::npos) return {"", std::string(path)};
  // The root keeps its separator, as a drive's root does elsewhere.
  const auto directoryLength = at == 0 ? 1 : at;
  return {std::string(path.substr(0, directoryLength)), std::string(path.substr(at + 1))};
}

Answer runDialog(ui::Form& form, ui::FormBehaviour& behaviour) {
  const auto closedBy = ui::currentUserInterface().showForm(form, behaviour);
  // The wipe comes before the answer is looked at, so it also happens after Cancel or when no form
  // could be shown. A behaviour must therefore copy the passwords it needs in pressed();
  // afterwards the fields hold zero bytes.
  for (auto& control : form.controls) {
    if (control.kind == ui::ControlKind::password) {
      OPENSSL_cleanse(control.text.data(), control.text.size());
    }
  }
  if (!closedBy) return Answer::unavailable;
  // Closing by another id than OK counts as cancelled.
  return *closedBy == kOk ? Answer::ok : Answer::cancelled;
}

void showError(const DialogTexts& texts, const std::string& text) {
  ui::currentUserInterface().showMessage(
      {texts.errorTitle, text, ui::MessageKind::error, ui::MessageButtons::ok});
}

// In English an empty path with pfxFileMissing reads "PFX file (unspecified) : not exist".
void showError(const DialogTexts& texts, const AroundPath& message, std::string_view path) {
  showError(texts, message.before +
                       (path.empty() ? std::string(texts.unspecified) : std::string(path)) +
                       message.after);
}

// stat follows symbolic links, so a link to a file counts and a dangling one does not.
bool pfxFileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool longEnough(const std::string& text, PasswordRange range, bool atLeastOne) {
  // A minimum of 0 needs 1 character with `atLeastOne` and 0 without it; a minimum of 6 needs 6
  // either way. Since max() never goes below 0 here, the cast is given no negative number.
  const auto needed = static_cast<std::size_t>(std::max(range.min, atLeastOne ? 1 : 0));
  return ui::characterCount(text) >= needed;
}

std::string rangeLabel(const char* format, PasswordRange range) {
  char text[96];
  // The buffer limits the label to 95 bytes, not characters; a Chinese character takes three bytes
  // in UTF-8.
  std::snprintf(text, sizeof text, format, range.min <= 0 ? 1 : range.min, range.max);
  return text;
}

ui::Control field(int id, ui::ControlKind kind, std::string caption, std::string text) {
  ui::Control control;
  control.id = id;
  control.kind = kind;
  control.caption = std::move(caption);
  control.text = std::move(text);
  return control;
}

ui::Control button(int id, std::string caption, bool enabled) {
  ui::Control control;
  control.id = id;
  control.kind = ui::ControlKind::button;
  control.caption = std::move(caption);
  control.enabled = enabled;
  return control;
}

// These two ids are the ones the behaviours and runDialog compare with. Cancel stays enabled
// whatever `okEnabled` says.
void addOkCancel(ui::Form& form, const DialogTexts& texts, bool okEnabled) {
  form.controls.push_back(button(kOk, texts.ok, okEnabled));
  form.controls.push_back(button(kCancel, texts.cancel));
}

ui::Control readOnlyField(int id, ui::ControlKind kind, std::string caption, std::string text) {
  auto control = field(id, kind, std::move(caption), std::move(text));
  control.readOnly = true;
  return control;
}

}  // namespace capicomp::dialogs
