// The dialogs that ask for a PFX file, a target folder or passwords: 202, 203, 205, 206, 207.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/dialog_support.h"
#include "capicomp/pfx/path_rules.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/file_filter.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
using ui::ControlKind;

// The bytes are overwritten before clear(), because clear() sets the size to 0 and there would be
// nothing left to overwrite. The caller ends up with an empty string.
void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// Cancel of the dialogs that ask for one PFX file and its password.
void cancel(PfxFileValues& values) {
  // The file name is left as it was; the directory and the password are what Cancel empties.
  values.directory.clear();
  wipe(values.password);
}

// The pattern stands in the path control where a name would be, which shows the person what kind
// of file is expected.
std::string fileNameShown(const std::string& fileName) {
  return fileName.empty() ? std::string("*.pfx") : fileName;
}

// The path control's start: directory and file name joined, or nothing without a directory.
std::string joinedPath(const std::string& directory, const std::string& fileName) {
  // Without a directory the control starts blank, even when a file name was given.
  return directory.empty() ? std::string() : joinPathBySeparator(directory, fileName);
}

ui::Choice choosePfxFile(const DialogTexts& texts, const char* title,
                         const std::string& directory) {
  // The filter comes from the language's table, and the chooser is asked to start in `directory`.
  return ui::currentUserInterface().chooseOpenFile(
      {title, ui::parseFilterList(texts.pfxFilter), directory});
}

// OK's check that a PFX file is at `path`; otherwise the error box says so.
bool pfxFileChecked(const DialogTexts& texts, const std::string& path, const AroundPath& message) {
  // Each dialog passes its own wording. On false the error box has already been shown, so the
  // caller just returns false to keep the form open for another try.
  if (pfxFileExists(path)) return true;
  showError(texts, message, path);
  return false;
}

ui::Control passwordField(int id, std::string caption, const std::string& text,
                          PasswordRange range) {
  auto control = field(id, ControlKind::password, std::move(caption), text);
  // The range has been through normaliseRange in show(), so the maximum is at least 1 and the cast
  // keeps its value.
  control.maxLength = static_cast<std::size_t>(range.max);
  return control;
}

// A password field that a caller's password long enough for OK fills and locks.
ui::Control presetPasswordField(int id, std::string caption, const std::string& text,
                                PasswordRange range) {
  auto control = passwordField(id, std::move(caption), text, range);
  // With a minimum of 6, "abcdef" locks the field while "abc" leaves it open for correction. An
  // empty text never locks it, even with a minimum of 0, because the person must still be able to
  // type.
  control.enabled = !(!text.empty() && longEnough(text, range, false));
  return control;
}

// The OK rule of the dialogs with several password fields: none of them empty.
bool allLongEnough(const ui::Form& form, std::initializer_list<int> ids, PasswordRange range) {
  for (const int id : ids) {
    // Passing true makes a minimum of 0 count as 1, so each field needs some text. Whether two
    // fields agree is not tested here.
    if (!longEnough(form.control(id).text, range, true)) return false;
  }
  return true;
}

// The OK rule of the dialogs with one password field, applied as it is edited.
void passwordEdited(ui::Form& form, int id, PasswordRange range) {
  // Edits in other controls have no influence on OK. With a minimum of 0 an empty password is
  // accepted, unlike in allLongEnough.
  if (id == kControl303) {
    form.control(kOk).enabled = longEnough(form.control(kControl303).text, range, false);
  }
}

// Whether a file can be made in `directory` (made first, one level, when missing) without
// touching a file that is already there: a uniquely named probe is created and removed.
bool directoryWritable(const std::string& directory) {
  if (directory.empty()) return false;
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    // EEXIST is accepted because the directory may have appeared since stat was called; the probe
    // below then decides. With "/a/b" and no "/a", mkdir fails and so does the check. A directory
    // made here is kept, even if the person cancels afterwards.
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return false;
  } else if (!S_ISDIR(info.st_mode)) {
    return false;
  }
  // mkstemp replaces the six X in place, so they must end the name and the string must be
  // writable. Afterwards `probe` holds the real name, which unlink needs. Because mkstemp creates
  // the file exclusively, it never opens an existing one.
  std::string probe = joinPathBySeparator(directory, ".pfx-probe-XXXXXX");
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// The path a dialog shows read-only in control 302: the caller's directory and file name
// ("*.pfx" without one) until Browse picks others.
class ShownPath {
 public:
  // The directory is held by reference and the file name is copied, so the caller's directory
  // string must outlive this object.
  ShownPath(const DialogTexts& texts, const std::string& directory, const std::string& fileName)
      : texts_(texts), directory_(directory), fileName_(fileNameShown(fileName)) {}

  std::string initial() const { return joinedPath(directory_, fileName_); }
  ui::Control control() const {
    return readOnlyField(kControl302, ControlKind::text, texts_.pfxPathLabel, initial());
  }
  // The folder picked last, or the caller's directory while Browse has not been used.
  std::string directory() const { return chosenDirectory_.value_or(directory_); }
  const std::string& fileName() const { return fileName_; }

  // Browse for a PFX file: its folder and name become the path.
  void browseFile(ui::Form& form, const char* title) {
    // A second Browse starts from the folder picked by the first. When the chooser is dismissed,
    // both the stored path and the shown text stay as they are.
    const auto choice = choosePfxFile(texts_, title, directory());
    if (choice.outcome != ui::Outcome::chosen) return;
    auto split = splitPfxPath(choice.path);
    chosenDirectory_ = std::move(split.directory);
    fileName_ = std::move(split.fileName);
    show(form);
  }

  // Browse for a folder; the file name stays.
  void browseFolder(ui::Form& form, const char* title) {
    const auto choice = ui::currentUserInterface().chooseFolder({title, directory()});
    if (choice.outcome != ui::Outcome::chosen) return;
    // The chosen path is the folder itself, so it is stored whole, without splitPfxPath.
    chosenDirectory_ = choice.path;
    show(form);
  }

  // Hands the path to the dialog's values on OK.
  void storeIn(std::string& directory, std::string& fileName) const {
    // The parameter hides the method of the same name, hence this->. The dialogs pass the very
    // string that directory_ refers to; the method returns a separate copy, so this assignment is
    // well defined.
    directory = this->directory();
    fileName = fileName_;
  }

 private:
  void show(ui::Form& form) const {
    // Dereferences chosenDirectory_, so it must be set first; both Browse methods do that just
    // before calling.
    form.control(kControl302).text = joinPathBySeparator(*chosenDirectory_, fileName_);
  }

  const DialogTexts& texts_;
  // Refers to the directory in the dialog's values, so it changes when storeIn or Cancel writes
  // there.
  const std::string& directory_;
  std::string fileName_;
  // Empty until something has been picked, which tells a chosen folder from the caller's own.
  std::optional<std::string> chosenDirectory_;
};

// What tells 202 and 207 apart: both ask for an existing PFX file and its password.
struct PfxFileForm {
  int id;
  const char* DialogTexts::*title;
  AroundPath DialogTexts::*missing;
  // 202: the path can be typed or browsed for, and the password sits beside its label, filled
  // and locked by a caller's password long enough for OK. 207: the path shows read-only until
  // Browse picks another, and the password sits under a label of its own line.
  bool typedPath;
};

constexpr PfxFileForm kPfxFileForm{kPfxFileDialog, &DialogTexts::pfxFileTitle,
                                   &DialogTexts::pfxFileMissing, true};
constexpr PfxFileForm kMobilePfxForm{kMobilePfxDialog, &DialogTexts::mobileTitle,
                                     &DialogTexts::mobilePfxFileMissing, false};

template <const PfxFileForm& kind>
class PfxFileDialog final : public ui::FormBehaviour {
 public:
  PfxFileDialog(const DialogTexts& texts, PfxFileValues& values, PasswordRange range)
      : texts_(texts),
        values_(values),
        range_(range),
        path_(texts, values.directory, values.fileName) {}

  ui::Form form() const {
    ui::Form form{kind.id, texts_.*kind.title, {}};
    if (kind.typedPath) {
      form.controls.push_back(
          field(kControl302, ControlKind::multiLineText, texts_.pfxPathLabel, path_.initial()));
    } else {
      form.controls.push_back(path_.control());
    }
    form.controls.push_back(button(kControl301, texts_.browse));
    if (kind.typedPath) {
      form.controls.push_back(
          presetPasswordField(kControl303, texts_.passwordLabel, values_.password, range_));
    } else {
      form.controls.push_back(field(0, ControlKind::label, texts_.mobilePasswordLabel, {}));
      form.controls.push_back(passwordField(kControl303, "", values_.password, range_));
    }
    addOkCancel(form, texts_, longEnough(values_.password, range_, false));
    return form;
  }

  void edited(ui::Form& form, int id) override { passwordEdited(form, id, range_); }

  bool pressed(ui::Form& form, int id) override {
    switch (id) {
      case kControl301:
        browse(form);
        return false;
      case kOk: {
        const std::string path = form.control(kControl302).text;
        if (!pfxFileChecked(texts_, path, texts_.*kind.missing)) return false;
        if (kind.typedPath) {
          auto split = splitPfxPath(path);
          values_.directory = std::move(split.directory);
          values_.fileName = std::move(split.fileName);
        } else {
          path_.storeIn(values_.directory, values_.fileName);
        }
        values_.password = form.control(kControl303).text;
        return true;
      }
      case kCancel:
        cancel(values_);
        return true;
    }
    return false;
  }

 private:
  // A typed path may be anything, so the chooser starts in the caller's folder and its pick
  // replaces the text whole.
  void browse(ui::Form& form) {
    if (!kind.typedPath) {
      path_.browseFile(form, texts_.pfxFilePathTitle);
      return;
    }
    const auto choice = choosePfxFile(texts_, texts_.pfxFilePathTitle, values_.directory);
    if (choice.outcome == ui::Outcome::chosen) form.control(kControl302).text = choice.path;
  }

  const DialogTexts& texts_;
  PfxFileValues& values_;
  const PasswordRange range_;
  ShownPath path_;
};

// The path is read-only and changes through Browse alone, with ShownPath keeping its two parts. A
// caller can preset the path and the passwords, and presets that are good enough are locked.
class PasswordChangeDialog final : public ui::FormBehaviour {
 public:
  PasswordChangeDialog(const DialogTexts& texts, PasswordChangeValues& values, PasswordRange range)
      : texts_(texts),
        values_(values),
        range_(range),
        path_(texts, values.directory, values.fileName) {}

  ui::Form form() const {
    ui::Form form{kChangePasswordDialog, texts_.changePasswordTitle, {}};
    form.controls.push_back(path_.control());
    // Browse is disabled when the caller's path already names a file, which fixes the dialog to
    // that file.
    form.controls.push_back(button(kControl301, texts_.browse, !pfxFileExists(path_.initial())));
    form.controls.push_back(
        field(kControl306, ControlKind::label, rangeLabel(texts_.changePasswordRange, range_), {}));
    form.controls.push_back(
        presetPasswordField(kControl303, texts_.oldPasswordLabel, values_.oldPassword, range_));
    form.controls.push_back(
        presetPasswordField(kControl304, texts_.newPasswordLabel, values_.newPassword, range_));
    // The confirmation is filled from the new password, not from values_.confirmation, so a caller
    // presets it once and both fields are locked or open together.
    form.controls.push_back(presetPasswordField(kControl305, texts_.confirmNewPasswordLabel,
                                                values_.newPassword, range_));
    // okEnabled looks the three password fields up in the form, so they must have been added
    // before this call.
    addOkCancel(form, texts_, okEnabled(form));
    return form;
  }

  void edited(ui::Form& form, int) override { form.control(kOk).enabled = okEnabled(form); }

  bool pressed(ui::Form& form, int id) override {
    switch (id) {
      case kControl301:
        path_.browseFile(form, texts_.selectPfxFileTitle);
        return false;
      case kOk:
        // Nothing is stored until the file has been found, so the dialog can stay open with the
        // caller's values intact.
        if (!pfxFileChecked(texts_, form.control(kControl302).text, texts_.pfxFileNotPresent)) {
          return false;
        }
        path_.storeIn(values_.directory, values_.fileName);
        values_.oldPassword = form.control(kControl303).text;
        values_.newPassword = form.control(kControl304).text;
        values_.confirmation = form.control(kControl305).text;
        return true;
      case kCancel:
        values_.directory.clear();
        values_.fileName.clear();
        wipe(values_.oldPassword);
        wipe(values_.newPassword);
        wipe(values_.confirmation);
        return true;
    }
    return false;
  }

 private:
  bool okEnabled(const ui::Form& form) const {
    return allLongEnough(form, {kControl303, kControl304, kControl305}, range_);
  }

  const DialogTexts& texts_;
  PasswordChangeValues& values_;
  const PasswordRange range_;
  ShownPath path_;
};

// Asks for a password without applying a range: OK is enabled from the start and an empty password
// is accepted. The field starts empty even if the caller's string holds something.
class PasswordDialog final : public ui::FormBehaviour {
 public:
  PasswordDialog(const DialogTexts& texts, std::string& password)
      : texts_(texts), password_(password) {}

  ui::Form form() const {
    ui::Form form{kPfxPasswordDialog, texts_.pfxPasswordTitle, {}};
    form.controls.push_back(field(kControl303, ControlKind::password, texts_.passwordLabel, {}));
    addOkCancel(form, texts_);
    return form;
  }

  void edited(ui::Form&, int) override {}

  bool pressed(ui::Form& form, int id) override {
    // The copy has to be made now, because runDialog overwrites the field once the form has
    // closed.
    if (id == kOk) password_ = form.control(kControl303).text;
    if (id == kCancel) wipe(password_);
    return id == kOk || id == kCancel;
  }

 private:
  const DialogTexts& texts_;
  std::string& password_;
};

// Browse picks a folder and keeps the file name. Preset passwords stay editable here, in contrast
// to the dialogs that use presetPasswordField.
class ExportTargetDialog final : public ui::FormBehaviour {
 public:
  ExportTargetDialog(const DialogTexts& texts, PfxFileValues& values, PasswordRange range)
      : texts_(texts),
        values_(values),
        range_(range),
        path_(texts, values.directory, values.fileName) {}

  ui::Form form() const {
    ui::Form form{kPfxExportDialog, texts_.exportTitle, {}};
    form.controls.push_back(path_.control());
    form.controls.push_back(button(kControl301, texts_.browse));
    form.controls.push_back(
        field(kControl306, ControlKind::label, rangeLabel(texts_.exportRange, range_), {}));
    form.controls.push_back(
        passwordField(kControl303, texts_.passwordLabel, values_.password, range_));
    form.controls.push_back(
        passwordField(kControl304, texts_.confirmPasswordLabel, values_.password, range_));
    addOkCancel(form, texts_, okEnabled(form));
    return form;
  }

  void edited(ui::Form& form, int) override { form.control(kOk).enabled = okEnabled(form); }

  bool pressed(ui::Form& form, int id) override {
    switch (id) {
      case kControl301:
        path_.browseFolder(form, texts_.pfxFolderTitle);
        return false;
      case kOk: {
        // A reference to the control's own text, so comparing makes no further copy of the
        // password; the copy for the caller is made below, before the form is wiped.
        const std::string& password = form.control(kControl303).text;
        // The passwords are compared before the directory is tested, because that test may create
        // the directory. A mismatch thus leaves the disk untouched.
        if (password != form.control(kControl304).text) {
          showError(texts_, texts_.inconsistentPassword);
          return false;
        }
        // Taken once, so that the directory tested is also the one named in the error box.
        const std::string directory = path_.directory();
        if (!directoryWritable(directory)) {
          showError(texts_, texts_.unusableDirectory, directory);
          return false;
        }
        path_.storeIn(values_.directory, values_.fileName);
        values_.password = password;
        return true;
      }
      case kCancel:
        cancel(values_);
        return true;
    }
    return false;
  }

 private:
  // Tests the length of both fields alone; whether they are equal is left to OK, which can explain
  // it in a message.
  bool okEnabled(const ui::Form& form) const {
    return allLongEnough(form, {kControl303, kControl304}, range_);
  }

  const DialogTexts& texts_;
  PfxFileValues& values_;
  const PasswordRange range_;
  ShownPath path_;
};

// The common path of the dialogs that take a range. Normalising it here means the classes above
// can count on 0 <= min <= max and max >= 1. The dialog keeps references to `values` and to the
// text table, and both outlive it.
template <typename Dialog, typename Values>
Answer show(InterfaceLanguage language, Values& values, PasswordRange range) {
  Dialog dialog(dialogTexts(language), values, normaliseRange(range));
  ui::Form form = dialog.form();
  return runDialog(form, dialog);
}

}  // namespace

// Overwrites the current length of this object's own password; copies held elsewhere are their
// owners' concern. Declaring the destructor also removes the implicit move, so moving such an
// object copies it and each of the two wipes its own string.
PfxFileValues::~PfxFileValues() { OPENSSL_cleanse(password.data(), password.size()); }

PasswordChangeValues::~PasswordChangeValues() {
  // The list holds pointers because a list of strings would hold copies, and the wipe would then
  // miss the members themselves.
  for (std::string* secret : {&oldPassword, &newPassword, &confirmation}) {
    OPENSSL_cleanse(secret->data(), secret->size());
  }
}

Answer askPfxFile(InterfaceLanguage language, PfxFileValues& values, PasswordRange range) {
  return show<PfxFileDialog<kPfxFileForm>>(language, values, range);
}

Answer askPasswordChange(InterfaceLanguage language, PasswordChangeValues& values,
                         PasswordRange range) {
  return show<PasswordChangeDialog>(language, values, range);
}

// Does not go through show(), since this dialog has no range to normalise. The caller's string
// changes on OK and Cancel, and stays as it was when no form can be shown.
Answer askPfxPassword(InterfaceLanguage language, std::string& password) {
  PasswordDialog dialog(dialogTexts(language), password);
  ui::Form form = dialog.form();
  return runDialog(form, dialog);
}

Answer askPfxExportTarget(InterfaceLanguage language, PfxFileValues& values, PasswordRange range) {
  return show<ExportTargetDialog>(language, values, range);
}

Answer askMobilePfxFile(InterfaceLanguage language, PfxFileValues& values, PasswordRange range) {
  return show<PfxFileDialog<kMobilePfxForm>>(language, values, range);
}

}  // namespace capicomp::dialogs
