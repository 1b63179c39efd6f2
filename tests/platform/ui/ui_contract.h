#pragma once
// The contract every user interface keeps, run against each implementation through a driver
// that plays the person in front of the screen.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/file_filter.h"
#include "platform/ui/user_interface.h"

namespace uitest {

namespace ui = platform::ui;

enum class Dialog { openFile, folder, message, form };

class Driver {
 public:
  virtual ~Driver() = default;
  virtual ui::UserInterface& ui() = 0;
  // False for an implementation that cannot create dialogs: every call must then answer
  // with the "no choice" result.
  virtual bool showsDialogs() const = 0;
  // Arranges the answer to the next dialog, which must carry `title`.
  virtual void pick(Dialog dialog, const std::string& title, const std::string& path) = 0;
  virtual void cancel(Dialog dialog, const std::string& title) = 0;
  virtual void confirm(const std::string& title) = 0;
  // Types `text` into the first field of the form titled `title` and presses its OK button.
  virtual void fill(const std::string& title, const std::string& text) = 0;
  // Called after the dialog returned: checks that the arranged answer was given to a dialog
  // with the arranged title.
  virtual void finish() = 0;
};

struct DriverFactory {
  const char* name;
  std::function<std::unique_ptr<Driver>()> make;
};

inline std::ostream& operator<<(std::ostream& out, const DriverFactory& factory) {
  return out << factory.name;
}

class UserInterfaceContract : public testing::TestWithParam<DriverFactory> {
 protected:
  void SetUp() override {
    driver_ = GetParam().make();
    char pattern[] = "/tmp/nuvarel-ui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ / "to sign.txt";
    std::ofstream(file_) << "data";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<Driver> driver_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

TEST_P(UserInterfaceContract, OpenFileChooserGivesThePickedFileOrNothing) {
  const std::string title = "Please select a file to perform signature";
  driver_->pick(Dialog::openFile, title, file_.string());
  const auto choice = driver_->ui().chooseOpenFile(
      {title, ui::parseFilterList("All Files (*.*)|*.*||"), dir_.string()});
  driver_->finish();
  if (driver_->showsDialogs()) {
    EXPECT_EQ(choice.outcome, ui::Outcome::chosen);
    EXPECT_EQ(choice.path, file_.string());
  } else {
    EXPECT_EQ(choice.outcome, ui::Outcome::unavailable);
    EXPECT_EQ(choice.path, "");
  }
}

TEST_P(UserInterfaceContract, CancelledChoosersGiveNoPath) {
  for (const auto dialog : {Dialog::openFile, Dialog::folder}) {
    const std::string title = dialog == Dialog::openFile ? "Open a file" : "Choose a folder";
    driver_->cancel(dialog, title);
    const auto choice = dialog == Dialog::openFile
                            ? driver_->ui().chooseOpenFile({title, {}, dir_.string()})
                            : driver_->ui().chooseFolder({title, dir_.string()});
    driver_->finish();
    EXPECT_EQ(choice.outcome,
              driver_->showsDialogs() ? ui::Outcome::cancelled : ui::Outcome::unavailable)
        << title;
    EXPECT_EQ(choice.path, "") << title;
  }
}

TEST_P(UserInterfaceContract, FolderChooserGivesThePickedFolder) {
  const auto folder = dir_ / "certificates";
  std::filesystem::create_directory(folder);
  driver_->pick(Dialog::folder, "Choose a folder", folder.string());
  const auto choice = driver_->ui().chooseFolder({"Choose a folder", dir_.string()});
  driver_->finish();
  if (driver_->showsDialogs()) {
    EXPECT_EQ(choice.outcome, ui::Outcome::chosen);
    EXPECT_EQ(choice.path, folder.string());
  } else {
    EXPECT_EQ(choice.outcome, ui::Outcome::unavailable);
  }
}

TEST_P(UserInterfaceContract, MessageBoxAnswersWithTheButtonOrNotShown) {
  driver_->confirm("Notice");
  EXPECT_EQ(driver_->ui().showMessage({"Notice", "Certificate installed."}),
            driver_->showsDialogs() ? ui::MessageAnswer::ok : ui::MessageAnswer::notShown);
  driver_->finish();

  driver_->cancel(Dialog::message, "Confirm");
  const auto answer = driver_->ui().showMessage(
      {"Confirm", "Delete it?", ui::MessageKind::question, ui::MessageButtons::okCancel});
  driver_->finish();
  EXPECT_EQ(answer,
            driver_->showsDialogs() ? ui::MessageAnswer::cancel : ui::MessageAnswer::notShown);
}

// A form with one field; OK is enabled only while the field holds text, and Cancel takes what
// was typed back out.
class NameForm final : public ui::FormBehaviour {
 public:
  static ui::Form form(const std::string& title) {
    ui::Form form{7, title, {}};
    form.controls.push_back({.id = 10, .kind = ui::ControlKind::text, .caption = "Name :"});
    form.controls.push_back(
        {.id = ui::kOkButton, .kind = ui::ControlKind::button, .caption = "OK", .enabled = false});
    form.controls.push_back(
        {.id = ui::kCancelButton, .kind = ui::ControlKind::button, .caption = "Cancel"});
    return form;
  }
  void edited(ui::Form& form, int id) override {
    form.control(ui::kOkButton).enabled = !form.control(id).text.empty();
  }
  bool pressed(ui::Form& form, int id) override {
    if (id == ui::kCancelButton) form.control(10).text.clear();
    return true;
  }
};

TEST_P(UserInterfaceContract, FormRunsItsBehaviourUntilAButtonClosesIt) {
  NameForm behaviour;
  ui::Form form = NameForm::form("Name the key");
  driver_->fill("Name the key", "signing key");
  const auto closedBy = driver_->ui().showForm(form, behaviour);
  driver_->finish();
  if (!driver_->showsDialogs()) {
    EXPECT_EQ(closedBy, std::nullopt);
    EXPECT_FALSE(form.control(ui::kOkButton).enabled) << "an unshown form is unchanged";
    return;
  }
  EXPECT_EQ(closedBy, ui::kOkButton);
  EXPECT_EQ(form.control(10).text, "signing key");
  EXPECT_TRUE(form.control(ui::kOkButton).enabled);

  ui::Form again = NameForm::form("Name it again");
  driver_->cancel(Dialog::form, "Name it again");
  EXPECT_EQ(driver_->ui().showForm(again, behaviour), ui::kCancelButton);
  driver_->finish();
  EXPECT_EQ(again.control(10).text, "");
}

// A window with an OK button only (a viewer) still closes with Escape or its close button,
// which its behaviour hears as Cancel.
class ViewerForm final : public ui::FormBehaviour {
 public:
  void edited(ui::Form&, int) override {}
  bool pressed(ui::Form&, int id) override {
    pressedId = id;
    return true;
  }
  int pressedId = 0;
};

TEST_P(UserInterfaceContract, FormWithoutCancelButtonClosesAsCancel) {
  ViewerForm behaviour;
  ui::Form form{8, "View only", {}};
  form.controls.push_back({.id = 10, .kind = ui::ControlKind::label, .caption = "Nothing to do"});
  form.controls.push_back({.id = ui::kOkButton, .kind = ui::ControlKind::button, .caption = "OK"});
  driver_->cancel(Dialog::form, "View only");
  const auto closedBy = driver_->ui().showForm(form, behaviour);
  driver_->finish();
  if (!driver_->showsDialogs()) {
    EXPECT_EQ(closedBy, std::nullopt);
    return;
  }
  EXPECT_EQ(closedBy, ui::kCancelButton);
  EXPECT_EQ(behaviour.pressedId, ui::kCancelButton);
}

}  // namespace uitest
