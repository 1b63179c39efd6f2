// The dialogs that ask for a PFX file, a target folder or passwords: 202, 203, 205, 206, 207.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

constexpr const char* kPfxFilter = "PFX Files (*.pfx;*.p12)|*.pfx; *.p12|All Files (*.*)|*.*||";

void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

std::string fileNameShown(const std::string& fileName) {
  return fileName.empty() ? std::string("*.pfx") : fileName;
}

// The path control's start: directory and file name joined, or nothing without a directory.
std::string joinedPath(const std::string& directory, const std::string& fileName) {
  return directory.empty() ? std::string() : joinPathBySeparator(directory, fileName);
}

ui::Choice choosePfxFile(const char* title, const std::string& directory) {
  return ui::currentUserInterface().chooseOpenFile(
      {title, ui::parseFilterList(kPfxFilter), directory});
}

ui::Control passwordField(int id, std::string caption, const std::string& text,
                          PasswordRange range) {
  auto control = field(id, ControlKind::password, std::move(caption), text);
  control.maxLength = static_cast<std::size_t>(range.max);
  return control;
}

// Whether a file can be made in `directory` (made first, one level, when missing) without
// touching a file that is already there: a uniquely named probe is created and removed.
bool directoryWritable(const std::string& directory) {
  if (directory.empty()) return false;
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return false;
  } else if (!S_ISDIR(info.st_mode)) {
    return false;
  }
  std::string probe = joinPathBySeparator(directory, ".pfx-probe-XXXXXX");
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

class PfxFileDialog final : public ui::FormBehaviour {
 public:
  PfxFileDialog(PfxFileValues& values, PasswordRange range) : values_(values), range_(range) {}

  ui::Form form() const {
    ui::Form form{kPfxFileDialog, "Certificate file information", {}};
    form.controls.push_back(field(kControl302, ControlKind::multiLineText, "PFX file path :",
                                  joinedPath(values_.directory, fileNameShown(values_.fileName))));
    form.controls.push_back(button(kControl301, "Browse"));
    auto password = passwordField(kControl303, "Password :", values_.password, range_);
    password.enabled = !(!values_.password.empty() && longEnough(values_.password, range_, false));
    form.controls.push_back(std::move(password));
    form.controls.push_back(button(kOk, "OK", longEnough(values_.password, range_, false)));
    form.controls.push_back(button(kCancel, "Cancel"));
    return form;
  }

  void edited(ui::Form& form, int id) override {
    if (id == kControl303) {
      form.control(kOk).enabled = longEnough(form.control(kControl303).text, range_, false);
    }
  }

  bool pressed(ui::Form& form, int id) override {
    switch (id) {
      case kControl301: {
        const auto choice = choosePfxFile("PFX file path", values_.directory);
        if (choice.outcome == ui::Outcome::chosen) form.control(kControl302).text = choice.path;
        return false;
      }
      case kOk: {
        const std::string path = form.control(kControl302).text;
        if (!pfxFileExists(path)) {
          showError("PFX file (" + shownInMessage(path) + ") : not exist");
          return false;
        }
        auto split = splitPfxPath(path);
        values_.directory = std::move(split.directory);
        values_.fileName = std::move(split.fileName);
        values_.password = form.control(kControl303).text;
        return true;
      }
      case kCancel:
        values_.directory.clear();
        wipe(values_.password);
        return true;
    }
    return false;
  }

 private:
  PfxFileValues& values_;
  const PasswordRange range_;
};

class PasswordChangeDialog final : public ui::FormBehaviour {
 public:
  PasswordChangeDialog(PasswordChangeValues& values, PasswordRange range)
      : values_(values), range_(range), fileName_(fileNameShown(values.fileName)) {}

  ui::Form form() const {
    ui::Form form{kChangePasswordDialog, "Change PFX file password", {}};
    const std::string path = joinedPath(values_.directory, fileName_);
    auto pathField = field(kControl302, ControlKind::text, "PFX file path :", path);
    pathField.readOnly = true;
    form.controls.push_back(std::move(pathField));
    form.controls.push_back(button(kControl301, "Browse", !pfxFileExists(path)));
    form.controls.push_back(field(kControl306, ControlKind::label,
                                  rangeLabel("Please enter PFX password( %d～%d chars)", range_),
                                  {}));
    const struct {
      int id;
      const char* caption;
      const std::string& text;
    } passwords[] = {{kControl303, "Old password :", values_.oldPassword},
                     {kControl304, "New password :", values_.newPassword},
                     {kControl305, "Confirm new password :", values_.newPassword}};
    for (const auto& entry : passwords) {
      auto control = passwordField(entry.id, entry.caption, entry.text, range_);
      control.enabled = !(!entry.text.empty() && longEnough(entry.text, range_, false));
      form.controls.push_back(std::move(control));
    }
    form.controls.push_back(button(kOk, "OK", okEnabled(form)));
    form.controls.push_back(button(kCancel, "Cancel"));
    return form;
  }

  void edited(ui::Form& form, int) override { form.control(kOk).enabled = okEnabled(form); }

  bool pressed(ui::Form& form, int id) override {
    switch (id) {
      case kControl301: {
        const auto choice = choosePfxFile("Select PFX file", directory());
        if (choice.outcome == ui::Outcome::chosen) {
          auto split = splitPfxPath(choice.path);
          chosenDirectory_ = std::move(split.directory);
          fileName_ = std::move(split.fileName);
          form.control(kControl302).text = joinPathBySeparator(*chosenDirectory_, fileName_);
        }
        return false;
      }
      case kOk: {
        const std::string path = form.control(kControl302).text;
        if (!pfxFileExists(path)) {
          showError("PFX file(" + shownInMessage(path) + ") : not present");
          return false;
        }
        values_.directory = directory();
        values_.fileName = fileName_;
        values_.oldPassword = form.control(kControl303).text;
        values_.newPassword = form.control(kControl304).text;
        values_.confirmation = form.control(kControl305).text;
        return true;
      }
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
    for (const int id : {kControl303, kControl304, kControl305}) {
      if (!longEnough(form.control(id).text, range_, true)) return false;
    }
    return true;
  }
  std::string directory() const { return chosenDirectory_.value_or(values_.directory); }

  PasswordChangeValues& values_;
  const PasswordRange range_;
  std::string fileName_;
  std::optional<std::string> chosenDirectory_;
};

class PasswordDialog final : public ui::FormBehaviour {
 public:
  explicit PasswordDialog(std::string& password) : password_(password) {}

  static ui::Form form() {
    ui::Form form{kPfxPasswordDialog, "Enter PFX File Password", {}};
    form.controls.push_back(field(kControl303, ControlKind::password, "Password :", {}));
    form.controls.push_back(button(kOk, "OK"));
    form.controls.push_back(button(kCancel, "Cancel"));
    return form;
  }

  void edited(ui::Form&, int) override {}

  bool pressed(ui::Form& form, int id) override {
    if (id == kOk) password_ = form.control(kControl303).text;
    if (id == kCancel) wipe(password_);
    return id == kOk || id == kCancel;
  }

 private:
  std::string& password_;
};

class ExportTargetDialog final : public ui::FormBehaviour {
 public:
  ExportTargetDialog(PfxFileValues& values, PasswordRange range)
      : values_(values), range_(range), fileName_(fileNameShown(values.fileName)) {}

  ui::Form form() const {
    ui::Form form{kPfxExportDialog, "Enter PFX File information", {}};
    auto target = field(kControl302, ControlKind::text,
                        "PFX file path :", joinedPath(values_.directory, fileName_));
    target.readOnly = true;
    form.controls.push_back(std::move(target));
    form.controls.push_back(button(kControl301, "Browse"));
    form.controls.push_back(field(kControl306, ControlKind::label,
                                  rangeLabel("Please enter PFX password(%d～%d chars)", range_),
                                  {}));
    form.controls.push_back(passwordField(kControl303, "Password :", values_.password, range_));
    form.controls.push_back(
        passwordField(kControl304, "Confirm password :", values_.password, range_));
    form.controls.push_back(button(kOk, "OK", okEnabled(form)));
    form.controls.push_back(button(kCancel, "Cancel"));
    return form;
  }

  void edited(ui::Form& form, int) override { form.control(kOk).enabled = okEnabled(form); }

  bool pressed(ui::Form& form, int id) override {
    switch (id) {
      case kControl301: {
        const auto choice =
            ui::currentUserInterface().chooseFolder({"PFX file path :", targetDirectory()});
        if (choice.outcome == ui::Outcome::chosen) {
          chosenDirectory_ = choice.path;
          form.control(kControl302).text = joinPathBySeparator(choice.path, fileName_);
        }
        return false;
      }
      case kOk: {
        const std::string& password = form.control(kControl303).text;
        if (password != form.control(kControl304).text) {
          showError("Inconsistent password");
          return false;
        }
        const std::string directory = targetDirectory();
        if (!directoryWritable(directory)) {
          showError("File path (" + shownInMessage(directory) + ") : Wrong path or no permission");
          return false;
        }
        values_.directory = directory;
        values_.fileName = fileName_;
        values_.password = password;
        return true;
      }
      case kCancel:
        values_.directory.clear();
        wipe(values_.password);
        return true;
    }
    return false;
  }

 private:
  bool okEnabled(const ui::Form& form) const {
    return longEnough(form.control(kControl303).text, range_, true) &&
           longEnough(form.control(kControl304).text, range_, true);
  }
  std::string targetDirectory() const { return chosenDirectory_.value_or(values_.directory); }

  PfxFileValues& values_;
  const PasswordRange range_;
  const std::string fileName_;
  std::optional<std::string> chosenDirectory_;
};

class MobilePfxDialog final : public ui::FormBehaviour {
 public:
  MobilePfxDialog(PfxFileValues& values, PasswordRange range)
      : values_(values), range_(range), fileName_(fileNameShown(values.fileName)) {}

  ui::Form form() const {
    ui::Form form{kMobilePfxDialog, "Enter PFX File information", {}};
    auto path = field(kControl302, ControlKind::text,
                      "PFX file path :", joinedPath(values_.directory, fileName_));
    path.readOnly = true;
    form.controls.push_back(std::move(path));
    form.controls.push_back(button(kControl301, "Browse"));
    form.controls.push_back(
        field(0, ControlKind::label, "Please enter PFX password :\nalphanumeric 6 ~ 10 chars", {}));
    form.controls.push_back(passwordField(kControl303, "", values_.password, range_));
    form.controls.push_back(button(kOk, "OK", longEnough(values_.password, range_, false)));
    form.controls.push_back(button(kCancel, "Cancel"));
    return form;
  }

  void edited(ui::Form& form, int id) override {
    if (id == kControl303) {
      form.control(kOk).enabled = longEnough(form.control(kControl303).text, range_, false);
    }
  }

  bool pressed(ui::Form& form, int id) override {
    switch (id) {
      case kControl301: {
        const auto choice = choosePfxFile("PFX file path", directory());
        if (choice.outcome == ui::Outcome::chosen) {
          auto split = splitPfxPath(choice.path);
          chosenDirectory_ = std::move(split.directory);
          fileName_ = std::move(split.fileName);
          form.control(kControl302).text = joinPathBySeparator(*chosenDirectory_, fileName_);
        }
        return false;
      }
      case kOk: {
        const std::string path = form.control(kControl302).text;
        if (!pfxFileExists(path)) {
          showError("PFX file(" + shownInMessage(path) + ") : not exist");
          return false;
        }
        values_.directory = directory();
        values_.fileName = fileName_;
        values_.password = form.control(kControl303).text;
        return true;
      }
      case kCancel:
        values_.directory.clear();
        wipe(values_.password);
        return true;
    }
    return false;
  }

 private:
  std::string directory() const { return chosenDirectory_.value_or(values_.directory); }

  PfxFileValues& values_;
  const PasswordRange range_;
  std::string fileName_;
  std::optional<std::string> chosenDirectory_;
};

template <typename Dialog, typename Values>
Answer show(Values& values, PasswordRange range) {
  Dialog dialog(values, normaliseRange(range));
  ui::Form form = dialog.form();
  return runDialog(form, dialog);
}

}  // namespace

Answer askPfxFile(PfxFileValues& values, PasswordRange range) {
  return show<PfxFileDialog>(values, range);
}

Answer askPasswordChange(PasswordChangeValues& values, PasswordRange range) {
  return show<PasswordChangeDialog>(values, range);
}

Answer askPfxPassword(std::string& password) {
  PasswordDialog dialog(password);
  ui::Form form = PasswordDialog::form();
  return runDialog(form, dialog);
}

Answer askPfxExportTarget(PfxFileValues& values, PasswordRange range) {
  return show<ExportTargetDialog>(values, range);
}

Answer askMobilePfxFile(PfxFileValues& values, PasswordRange range) {
  return show<MobilePfxDialog>(values, range);
}

}  // namespace capicomp::dialogs
