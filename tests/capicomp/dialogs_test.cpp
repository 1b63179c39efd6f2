// The component's dialogs played by a script: prefill, when OK is enabled, what OK checks and
// the messages it shows, what Cancel empties, and the headless answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/dialog_texts.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/state/result_codes.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/headless_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "test_support.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
constexpr auto kEnglish = InterfaceLanguage::english;
constexpr auto kChinese = InterfaceLanguage::traditionalChinese;

// Each test queues its scripts on ui_ first and then calls an ask function, because the dialog
// plays its script while that call runs. What was shown stays on record in ui_ for the checks
// afterwards.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    pfx_ = dir_.file("a.pfx");
    // The content is no valid PFX, yet the tests get OK accepted on this path, so the dialogs'
    // file check cannot depend on what the file holds.
    test::writeText(pfx_, "not really a PFX file, but a file");
  }

  template <typename Request>
  const Request& last() {
    // Searches from the newest entry backwards, so a test that has shown several dialogs gets the
    // latest one of the requested type.
    for (auto shown = ui_.shown().rbegin(); shown != ui_.shown().rend(); ++shown) {
      if (const auto* request = std::get_if<Request>(&*shown)) return *request;
    }
    // There is no request to refer to, so the exception ends the test here instead of letting its
    // checks read something invalid.
    throw std::runtime_error("no such dialog was shown");
  }

  // Scans the whole record rather than stopping at the first hit, so a surplus message box fails
  // the test just as a missing one does.
  const ui::MessageRequest& onlyMessage() {
    const ui::MessageRequest* found = nullptr;
    for (const auto& shown : ui_.shown()) {
      if (const auto* message = std::get_if<ui::MessageRequest>(&shown)) {
        EXPECT_EQ(found, nullptr) << "more than one message box";
        found = message;
      }
    }
    // The function returns a reference, so the fallback has to outlive the call. With it a test
    // that found no message goes on to failing comparisons instead of reading through a null
    // pointer.
    static const ui::MessageRequest none;
    EXPECT_NE(found, nullptr) << "no message box";
    return found ? *found : none;
  }

  test::TempDir dir_;
  std::string pfx_;
  ui::ScriptedUserInterface ui_;
  // Declared after ui_ because it is built from it. Members are destroyed in reverse order, so the
  // override ends before the interface it refers to is gone.
  ui::UserInterfaceOverride override_{ui_};
};

TEST(DialogRules, RangeNormalisationAndPathSplitting) {
  // The rows fix an order of steps: negatives count as 0, then the ends are swapped if reversed,
  // then a maximum of 0 becomes 16. {5, -1} goes to {5, 0} and then {0, 5}; filling in 16 before
  // the swap would give {5, 16}. {-3, 0} goes to {0, 0} and then {0, 16}.
  const struct {
    PasswordRange in, out;
  } ranges[] = {{{0, 16}, {0, 16}}, {{10, 6}, {6, 10}}, {{-3, 0}, {0, 16}}, {{5, -1}, {0, 5}}};
  for (const auto& c : ranges) {
    const auto range = normaliseRange(c.in);
    EXPECT_EQ(range.min, c.out.min) << c.in.min << "," << c.in.max;
    EXPECT_EQ(range.max, c.out.max) << c.in.min << "," << c.in.max;
  }
  // The split is at the last slash. A file directly under the root keeps "/" as its directory, a
  // bare name has an empty directory, and a trailing slash leaves an empty file name. A backslash
  // is an ordinary character of the name.
  const struct {
    const char *path, *directory, *fileName;
  } paths[] = {
      {"/home/u/a.pfx", "/home/u", "a.pfx"},
      {"/a.pfx", "/", "a.pfx"},
      {"a.pfx", "", "a.pfx"},
      {"/x/y/", "/x/y", ""},
      {"/d\\a.pfx", "/", "d\\a.pfx"},
  };
  for (const auto& c : paths) {
    const auto split = splitPfxPath(c.path);
    EXPECT_EQ(split.directory, c.directory) << c.path;
    EXPECT_EQ(split.fileName, c.fileName) << c.path;
  }
  EXPECT_EQ(resultOf(Answer::ok), 0);
  EXPECT_EQ(resultOf(Answer::cancelled), code::kUserCancelled);
  // A dialog that could not be shown has a code of its own, so a caller can tell it from a person
  // who cancelled.
  EXPECT_EQ(resultOf(Answer::unavailable), code::kMemoryAllocation);
}

// OK's enabled state in each password dialog, at the start and after typing `typed`
// characters into every password field.
TEST_F(DialogTest, OkEnablingFollowsTheRange) {
  // A minimum of 0 means different things here: the file and mobile dialogs then accept an empty
  // password, while the change and export dialogs still want one character. With {6, 10} five
  // characters keep OK disabled and six enable it. The plain password dialog takes no range, so
  // its row has OK enabled with nothing typed.
  const struct {
    int dialog;
    PasswordRange range;
    int typed;
    bool okAtStart, okAfterTyping;
  } cases[] = {
      {kPfxFileDialog, {0, 16}, 0, true, true},
      {kPfxFileDialog, {6, 10}, 5, false, false},
      {kPfxFileDialog, {6, 10}, 6, false, true},
      {kChangePasswordDialog, {0, 16}, 1, false, true},
      {kChangePasswordDialog, {6, 10}, 5, false, false},
      {kChangePasswordDialog, {6, 10}, 6, false, true},
      {kPfxPasswordDialog, {6, 10}, 0, true, true},
      {kPfxExportDialog, {0, 16}, 0, false, false},
      {kPfxExportDialog, {0, 16}, 1, false, true},
      {kPfxExportDialog, {6, 10}, 5, false, false},
      {kPfxExportDialog, {6, 10}, 6, false, true},
      {kMobilePfxDialog, {0, 16}, 0, true, true},
      {kMobilePfxDialog, {6, 10}, 5, false, false},
      {kMobilePfxDialog, {6, 10}, 6, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dialog << " " << c.range.min << "-" << c.range.max << " typed " << c.typed);
    bool start = false, after = false;
    // The script only notes the two states and then ends without pressing a button, so no file or
    // folder check comes into play. It writes to locals by reference, which works because the ask
    // call below runs it within the same pass of the loop.
    ui_.answerForm([&](ui::ScriptedForm& person) {
      EXPECT_EQ(person.form().id, c.dialog);
      start = person.enabled(kOk);
      for (const int id : {kControl303, kControl304, kControl305}) {
        const auto& controls = person.form().controls;
        // The dialogs differ in which of the three fields they have, so the script types only
        // where the form holds a password control with that id.
        const bool present = std::any_of(controls.begin(), controls.end(), [&](const auto& k) {
          return k.id == id && k.kind == ui::ControlKind::password;
        });
        if (present) {
          EXPECT_TRUE(person.type(id, std::string(c.typed, 'p')));
        }
      }
      after = person.enabled(kOk);
    });
    // The passwords start empty so that the state at the start is that of untouched fields. A
    // password handed over would count towards the length and can disable its field.
    PfxFileValues values{dir_.path(), "", ""};
    PasswordChangeValues change{dir_.path(), "", "", "", ""};
    std::string password;
    switch (c.dialog) {
      case kPfxFileDialog:
        askPfxFile(kEnglish, values, c.range);
        break;
      case kChangePasswordDialog:
        askPasswordChange(kEnglish, change, c.range);
        break;
      case kPfxPasswordDialog:
        // The only call without c.range; the range in that row of the table serves the trace text
        // alone.
        askPfxPassword(kEnglish, password);
        break;
      case kPfxExportDialog:
        askPfxExportTarget(kEnglish, values, c.range);
        break;
      case kMobilePfxDialog:
        askMobilePfxFile(kEnglish, values, c.range);
        break;
    }
    EXPECT_EQ(start, c.okAtStart);
    EXPECT_EQ(after, c.okAfterTyping);
  }
}

TEST_F(DialogTest, RangeLabelsAndLengthLimits) {
  // The labels show the normalised range, with a lower end of 0 written as 1 because these two
  // dialogs want at least one character. {10, 6} reads 6～10 and {0, 0} reads 1～16. The space after
  // the parenthesis belongs to the change dialog's text only.
  const struct {
    int dialog;
    PasswordRange range;
    const char* label;
  } cases[] = {
      {kChangePasswordDialog, {0, 16}, "Please enter PFX password( 1～16 chars)"},
      {kChangePasswordDialog, {10, 6}, "Please enter PFX password( 6～10 chars)"},
      {kPfxExportDialog, {0, 0}, "Please enter PFX password(1～16 chars)"},
      {kPfxExportDialog, {6, 10}, "Please enter PFX password(6～10 chars)"},
  };
  for (const auto& c : cases) {
    ui_.answerForm([&](ui::ScriptedForm& person) {
      EXPECT_EQ(person.form().control(kControl306).caption, c.label);
      // Eleven characters are one more than the range 6～10 allows, so the field keeps 10 of them;
      // under a maximum of 16 all 11 stay. Typing reports success even when the text is cut.
      ASSERT_TRUE(person.type(kControl303, "12345678901"));
      EXPECT_EQ(person.text(kControl303).size(),
                std::min<std::size_t>(11, normaliseRange(c.range).max))
          << c.label;
    });
    PfxFileValues values;
    PasswordChangeValues change;
    c.dialog == kPfxExportDialog ? askPfxExportTarget(kEnglish, values, c.range)
                                 : askPasswordChange(kEnglish, change, c.range);
  }
  ui_.answerForm([](ui::ScriptedForm& person) {
    // The label is reached by its position in the form, so a control added before it would break
    // this check.
    const auto& label = person.form().controls.at(2);
    EXPECT_EQ(label.caption, "Please enter PFX password :\nalphanumeric 6 ~ 10 chars");
  });
  PfxFileValues values;
  // The range passed is {8, 12} while the label still says 6 ~ 10: this dialog's label is a fixed
  // text and does not follow the range.
  askMobilePfxFile(kEnglish, values, {8, 12});
}

TEST_F(DialogTest, PfxFileDialogChecksTheFileAndSplitsThePath) {
  PfxFileValues values{"/nowhere", "", "secret"};
  // Queued ahead of the form because the chooser opens from within the form's script, when
  // kControl301 is pressed.
  ui_.answerOpenFile({ui::Outcome::chosen, pfx_});
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().title, "Certificate file information");
    // With no file name handed over, the path field shows the directory followed by the pattern
    // *.pfx. That is no existing file, so the first OK is refused.
    EXPECT_EQ(person.text(kControl302), "/nowhere/*.pfx");
    EXPECT_EQ(person.text(kControl303), "secret");
    EXPECT_FALSE(person.enabled(kControl303)) << "a handed-over password is not edited";
    EXPECT_FALSE(person.press(kOk)) << "the file does not exist";
    // press returns whether the dialog closed. Browse leaves it open, hence false, although the
    // chosen path has arrived in the field.
    EXPECT_FALSE(person.press(kControl301));
    EXPECT_EQ(person.text(kControl302), pfx_);
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(askPfxFile(kEnglish, values, {4, 10}), Answer::ok);
  EXPECT_EQ(values.directory, dir_.path());
  EXPECT_EQ(values.fileName, "a.pfx");
  // The disabled field still delivers its text, so a password handed over comes back unchanged.
  EXPECT_EQ(values.password, "secret");

  // One message for two presses of OK: the accepted press shows none.
  const auto& message = onlyMessage();
  EXPECT_EQ(message.title, "Error");
  EXPECT_EQ(message.kind, ui::MessageKind::error);
  EXPECT_EQ(message.text, "PFX file (/nowhere/*.pfx) : not exist");
  const auto& chooser = last<ui::OpenFileRequest>();
  EXPECT_EQ(chooser.title, "PFX file path");
  EXPECT_EQ(chooser.initialDirectory, "/nowhere");
  ASSERT_EQ(chooser.filters.size(), 2u);
  EXPECT_EQ(chooser.filters[0].patterns, (std::vector<std::string>{"*.pfx", "*.p12"}));
}

TEST_F(DialogTest, PfxFileDialogTypedPathsAndEmptyPath) {
  PfxFileValues values{"", "", ""};
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.text(kControl302), "") << "no directory, no path";
    EXPECT_TRUE(person.enabled(kControl303));
    EXPECT_FALSE(person.press(kOk));
    // A file that exists but has no .pfx ending is accepted, so the check is for presence and not
    // for the extension. The directory and name handed back come from the typed path.
    ASSERT_TRUE(person.type(kControl302, "/proc/version"));
    ASSERT_TRUE(person.type(kControl303, "typed"));
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(askPfxFile(kEnglish, values, {0, 16}), Answer::ok);
  EXPECT_EQ(values.directory, "/proc");
  EXPECT_EQ(values.fileName, "version");
  EXPECT_EQ(values.password, "typed");
  // An empty path is named as (unspecified) in the message instead of leaving the parentheses
  // empty.
  EXPECT_EQ(onlyMessage().text, "PFX file (unspecified) : not exist");
}

TEST_F(DialogTest, CancelEmptiesWhatEachDialogSays) {
  PfxFileValues values{dir_.path(), "a.pfx", "pw"};
  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kCancel)); });
  EXPECT_EQ(askPfxFile(kEnglish, values, {}), Answer::cancelled);
  EXPECT_EQ(values.directory, "");
  // Cancel in this dialog clears the directory and the password but leaves the file name, unlike
  // the change dialog below, which clears all five values.
  EXPECT_EQ(values.fileName, "a.pfx");
  EXPECT_EQ(values.password, "");

  // A script that stops closes the window, which is Cancel.
  PasswordChangeValues change{dir_.path(), "a.pfx", "old", "new1", "new1"};
  ui_.answerForm([](ui::ScriptedForm&) {});
  EXPECT_EQ(askPasswordChange(kEnglish, change, {}), Answer::cancelled);
  EXPECT_EQ(change.directory + change.fileName + change.oldPassword + change.newPassword +
                change.confirmation,
            "");

  // The two functions share one signature, so a single loop can call both. The file name is left
  // out of the check; only directory and password have to be empty.
  for (const auto ask : {askPfxExportTarget, askMobilePfxFile}) {
    PfxFileValues other{dir_.path(), "b.pfx", "pw"};
    ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kCancel)); });
    EXPECT_EQ(ask(kEnglish, other, {}), Answer::cancelled);
    EXPECT_EQ(other.directory + other.password, "");
  }

  std::string password = "left over";
  ui_.answerForm([](ui::ScriptedForm& person) {
    // Text typed before Cancel must not reach the caller, and neither may the value that was there
    // before the call: both end as the empty string.
    EXPECT_TRUE(person.type(kControl303, "typed"));
    EXPECT_TRUE(person.press(kCancel));
  });
  EXPECT_EQ(askPfxPassword(kEnglish, password), Answer::cancelled);
  EXPECT_EQ(password, "");
  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kOk)); });
  EXPECT_EQ(askPfxPassword(kEnglish, password), Answer::ok) << "the empty password is accepted";
}

TEST_F(DialogTest, ChangePasswordDialogPrefillAndFileCheck) {
  PasswordChangeValues change{dir_.path(), "a.pfx", "old-pass", "", ""};
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().title, "Change PFX file password");
    EXPECT_EQ(person.text(kControl302), pfx_);
    EXPECT_FALSE(person.enabled(kControl301)) << "the file exists: no Browse";
    // The old password was handed over, so its field is locked, while the new password remains to
    // be typed.
    EXPECT_FALSE(person.enabled(kControl303));
    EXPECT_TRUE(person.enabled(kControl304));
    EXPECT_TRUE(person.type(kControl304, "new-pass"));
    EXPECT_TRUE(person.type(kControl305, "other"));
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(askPasswordChange(kEnglish, change, {4, 12}), Answer::ok);
  EXPECT_EQ(change.directory, dir_.path());
  EXPECT_EQ(change.oldPassword, "old-pass");
  EXPECT_EQ(change.newPassword, "new-pass");
  EXPECT_EQ(change.confirmation, "other") << "the caller compares them";

  // Without a file name the path becomes the directory plus *.pfx, which does not exist; that is
  // what makes Browse available here.
  PasswordChangeValues missing{dir_.path(), "", "", "", ""};
  const std::string other = dir_.file("other.p12");
  test::writeText(other, "x");
  ui_.answerOpenFile({ui::Outcome::chosen, other});
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_TRUE(person.enabled(kControl301));
    // One character in each field is enough to enable OK, so the refusal that follows comes from
    // the missing file and not from the length rule.
    for (const int id : {kControl303, kControl304, kControl305}) person.type(id, "x");
    EXPECT_FALSE(person.press(kOk));
    person.press(kControl301);
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(askPasswordChange(kEnglish, missing, {}), Answer::ok);
  EXPECT_EQ(missing.fileName, "other.p12");
  // The wording differs from the file dialog's message, with no space before the parenthesis and
  // "not present" at the end, so each dialog's text is checked separately.
  EXPECT_EQ(ui_.messageTexts().back(), "PFX file(" + dir_.path() + "/*.pfx) : not present");
  const auto& chooser = last<ui::OpenFileRequest>();
  EXPECT_EQ(chooser.title, "Select PFX file");
}

TEST_F(DialogTest, ExportTargetDialogChecks) {
  const std::string fileInTheWay = dir_.file("file");
  test::writeText(fileInTheWay, "x");
  std::filesystem::create_directory(dir_.file("locked"));
  // Permission bits do not stop root from writing, so a locked directory would prove nothing for
  // that user; /sys takes its place in the table below.
  const bool canLock = ::geteuid() != 0;
  // Mode 0500 lets the owner list and enter the directory but not create files in it.
  if (canLock) ::chmod(dir_.file("locked").c_str(), 0500);
  // The first row differs only in the case of one letter, so the comparison is case-sensitive. The
  // others are a plain file used as parent, a folder whose parent is missing too, a system
  // directory, no directory at all, and one without write permission.
  const struct {
    std::string directory, password, confirmation, message;
  } cases[] = {
      {dir_.path(), "Secret1", "secret1", "Inconsistent password"},
      {fileInTheWay + "/sub", "pw", "pw",
       "File path (" + fileInTheWay + "/sub) : Wrong path or no permission"},
      {dir_.file("two/levels"), "pw", "pw",
       "File path (" + dir_.file("two/levels") + ") : Wrong path or no permission"},
      {"/proc", "pw", "pw", "File path (/proc) : Wrong path or no permission"},
      {"", "pw", "pw", "File path (unspecified) : Wrong path or no permission"},
      {canLock ? dir_.file("locked") : "/sys", "pw", "pw",
       "File path (" + (canLock ? dir_.file("locked") : std::string("/sys")) +
           ") : Wrong path or no permission"},
  };
  for (const auto& c : cases) {
    PfxFileValues values{c.directory, "out.pfx", c.password};
    // An interface of its own for each case, so that its message list holds that case's message
    // alone. The override ends with the pass, after which the fixture's interface is in use again.
    ui::ScriptedUserInterface ui;
    ui::UserInterfaceOverride use(ui);
    ui.answerForm([&](ui::ScriptedForm& person) {
      // type replaces what the field held. The confirmation starts out equal to the password
      // handed over, so appending would turn "pw" into "pwpw" and the path cases would stop at the
      // mismatch instead.
      person.type(kControl304, c.confirmation);
      EXPECT_FALSE(person.press(kOk)) << c.message;
    });
    // The refused OK left the dialog open, and the script ends there, so the answer is that of a
    // closed window.
    EXPECT_EQ(askPfxExportTarget(kEnglish, values, {}), Answer::cancelled);
    EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{c.message});
  }
  if (canLock) ::chmod(dir_.file("locked").c_str(), 0700);

  // A missing folder is made (one level); an existing target file is left as it is.
  PfxFileValues fresh{dir_.file("new"), "", "pw"};
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.text(kControl302), dir_.file("new/*.pfx"));
    EXPECT_EQ(person.text(kControl304), "pw");
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(askPfxExportTarget(kEnglish, fresh, {}), Answer::ok);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("new")));
  // The placeholder path was confirmed as it stood, so the caller receives the pattern itself as
  // the file name.
  EXPECT_EQ(fresh.fileName, "*.pfx");

  const auto before = test::readBytes(pfx_);
  PfxFileValues existing{"/nowhere/at/all", "a.pfx", ""};
  // Choosing a folder replaces only the directory part of the path: a.pfx is kept and joined to
  // the chosen folder.
  ui_.answerFolder({ui::Outcome::chosen, dir_.path()});
  ui_.answerForm([&](ui::ScriptedForm& person) {
    person.press(kControl301);
    EXPECT_EQ(person.text(kControl302), pfx_);
    person.type(kControl303, "123456");
    person.type(kControl304, "123456");
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(askPfxExportTarget(kEnglish, existing, {6, 10}), Answer::ok);
  EXPECT_EQ(existing.directory, dir_.path());
  EXPECT_EQ(existing.password, "123456");
  EXPECT_EQ(test::readBytes(pfx_), before);
  // The four entries are a.pfx, file, locked and new. A file created to test whether the folder
  // can be written to, and then left there, would be a fifth.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 4)
      << "no probe file left behind";
  const auto& chooser = last<ui::FolderRequest>();
  EXPECT_EQ(chooser.title, "PFX file path :");
  // The chooser is given the directory from the path field even though that directory does not
  // exist.
  EXPECT_EQ(chooser.initialDirectory, "/nowhere/at/all");
}

TEST_F(DialogTest, MobilePfxDialogChecksTheFile) {
  PfxFileValues values{dir_.path(), "missing.pfx", "pw"};
  ui_.answerOpenFile({ui::Outcome::chosen, pfx_});
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().title, "Enter PFX File information");
    EXPECT_EQ(person.text(kControl303), "pw");
    // Here a password handed over can still be edited, whereas the file dialog locks the field in
    // the same situation.
    EXPECT_TRUE(person.enabled(kControl303));
    EXPECT_FALSE(person.press(kOk));
    person.press(kControl301);
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(askMobilePfxFile(kEnglish, values, {}), Answer::ok);
  EXPECT_EQ(values.fileName, "a.pfx");
  EXPECT_EQ(onlyMessage().text, "PFX file(" + dir_.file("missing.pfx") + ") : not exist");
}

TEST_F(DialogTest, CertificateDialogs) {
  // Alice has a common name and Bob has none, so the list shows both ways of filling the first
  // column. Bob is issued by Alice, so her certificate is made first.
  const auto alice = test::makeCert(dir_, {.name = "alice", .subject = "/C=DE/O=Org/CN=Alice"});
  const auto bob = test::makeCert(
      dir_, {.name = "bob", .subject = "/C=DE/O=Org", .serial = "0x0B", .issuer = "alice"});
  std::vector<CertInfo> certificates;
  certificates.emplace_back(alice);
  certificates.emplace_back(bob);

  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().title, "Select one for signing");
    const auto& list = person.form().control(kControl301);
    ASSERT_EQ(list.columns.size(), 5u);
    EXPECT_EQ(list.columns[0].title, "Common Name");
    EXPECT_EQ(list.columns[0].width, 150);
    EXPECT_EQ(list.columns[4].title, "Issuer");
    EXPECT_EQ(list.columns[4].width, 180);
    EXPECT_EQ(list.rows.at(0),
              (std::vector<std::string>{"Alice", "0A1B", "2024/01/01", "2034/01/01", "Alice"}));
    EXPECT_EQ(list.rows.at(1).at(0), "C=DE, O=Org") << "no common name: the subject text";
    EXPECT_EQ(list.selectedRow, 0);
    person.select(kControl301, 1);
    // This button opens the certificate window on top of the list and plays the second queued
    // script before it returns. The list stays open, hence false.
    EXPECT_FALSE(person.press(kControl302));
    EXPECT_TRUE(person.press(kOk));
  });
  // Queued before chooseCertificate is called, since the window opens while that call is still
  // running. It must show Bob, the row selected in the list, and not the first row.
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().title, "Certificate infomation");
    const auto& rows = person.form().control(kControl301).rows;
    // Looks for the name and value together as one row, so a right value under the wrong field
    // name does not pass.
    const auto has = [&](const std::string& name, const std::string& value) {
      return std::find(rows.begin(), rows.end(), std::vector<std::string>{name, value}) !=
             rows.end();
    };
    EXPECT_TRUE(has("Subject", "C=DE, O=Org"));
    EXPECT_TRUE(has("Serial number", "0B"));
    EXPECT_TRUE(has("Thumbprint (SHA-1)", CertInfo(bob).thumbprint()));
    EXPECT_TRUE(has("Public key", "RSA (2048 Bits)"));
    EXPECT_TRUE(person.press(kOk));
  });
  const auto choice = chooseCertificate(kEnglish, certificates);
  EXPECT_EQ(choice.answer, Answer::ok);
  EXPECT_EQ(choice.index, 1u);

  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kOk)); });
  // OK without a selection returns index 0, because the list opens with its first row selected.
  EXPECT_EQ(chooseCertificate(kEnglish, std::span(certificates).first(1)).index, 0u);
  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kCancel)); });
  EXPECT_EQ(chooseCertificate(kEnglish, certificates).answer, Answer::cancelled);

  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().title, "Sign with this certificate");
    EXPECT_EQ(person.text(kControl301), "pay 100");
    EXPECT_EQ(person.text(kControl302), "0A1B");
    EXPECT_EQ(person.text(kControl303), "Alice");
    EXPECT_EQ(person.text(kControl304), certificates[0].notBefore(DateForm::kCompact));
    EXPECT_FALSE(person.type(kControl301, "changed")) << "read-only";
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(confirmSigning(kEnglish, "pay 100", certificates[0]), Answer::ok);
}

// The OK rule of the dialogs with several password fields reads every one of them: each
// field in turn is left one character short while the others are long enough.
TEST_F(DialogTest, OkRuleReadsEachPasswordField) {
  const struct {
    int dialog;
    std::vector<int> fields;
  } dialogs[] = {{kChangePasswordDialog, {kControl303, kControl304, kControl305}},
                 {kPfxExportDialog, {kControl303, kControl304}}};
  for (const auto& d : dialogs) {
    // Two dialogs with three and two fields give five runs, each with another field left short.
    for (const int shortField : d.fields) {
      SCOPED_TRACE(testing::Message() << d.dialog << " short field " << shortField);
      ui_.answerForm([&](ui::ScriptedForm& person) {
        std::string longEnough = "abcdef";
        for (const int id : d.fields) {
          // With a minimum of 6, "abcde" is one character short. The other fields get at least
          // six, growing by one letter per pass to at most eight, which stays below the maximum of
          // 10.
          ASSERT_TRUE(person.type(id, id == shortField ? "abcde" : longEnough));
          longEnough += "g";  // a different text in each field
        }
        EXPECT_FALSE(person.enabled(kOk));
        // Six characters bring the last field up to the minimum. The fields still hold different
        // texts, so OK depends on their lengths and not on whether they match.
        ASSERT_TRUE(person.type(shortField, "vwxyz!"));
        EXPECT_TRUE(person.enabled(kOk));
      });
      // Fresh, empty values for each run, because a password handed over could lock a field that
      // the script has to type into.
      PfxFileValues values;
      PasswordChangeValues change;
      d.dialog == kPfxExportDialog ? askPfxExportTarget(kEnglish, values, {6, 10})
                                   : askPasswordChange(kEnglish, change, {6, 10});
    }
  }
}

// Every text a dialog shows, in the order the dialog lays them out: title, captions, column
// titles, and the field names of the certificate window.
std::vector<std::string> shownTexts(const ui::Form& form) {
  std::vector<std::string> texts{form.title};
  for (const auto& control : form.controls) {
    if (!control.caption.empty()) texts.push_back(control.caption);
    for (const auto& column : control.columns) texts.push_back(column.title);
    // Only the first cell, the field name, is a text to translate; the second is the certificate's
    // own data. Rows of other forms, such as the certificate list, hold data throughout and are
    // left out.
    if (form.id == 0) {
      for (const auto& row : control.rows) texts.push_back(row.at(0));
    }
  }
  return texts;
}

// The forms of the seven dialogs, the certificate window and the protected key's confirmation
// for each use in one language, as shown.
std::vector<ui::Form> everyForm(InterfaceLanguage language,
                                const std::vector<CertInfo>& certificates) {
  // A local interface, so that the record holds just the forms shown by this call and the two
  // languages do not mix.
  ui::ScriptedUserInterface ui;
  ui::UserInterfaceOverride use(ui);
  PfxFileValues values{"/d", "f.pfx", ""};
  PasswordChangeValues change{"/d", "f.pfx", "", "", ""};
  std::string password;
  // The order of these calls fixes the indexes the translation test uses: 0 signing, 1 file, 2
  // change password, 3 certificate list, 4 password, 5 export, 6 mobile, 7 certificate window,
  // then 8 to 10 for the key uses. A new dialog belongs at the end, or those indexes must move.
  confirmSigning(language, "content", certificates[0]);
  askPfxFile(language, values, {});
  askPasswordChange(language, change, {});
  chooseCertificate(language, certificates);
  askPfxPassword(language, password);
  askPfxExportTarget(language, values, {});
  askMobilePfxFile(language, values, {});
  showCertificate(language, certificates[0]);
  for (const KeyUse use : {KeyUse::sign, KeyUse::decrypt, KeyUse::exportKey}) {
    confirmKeyUse(use, certificates[0], language);
  }
  std::vector<ui::Form> forms;
  // std::get throws if the entry is not a form, so a message box or chooser turning up among them
  // fails the test.
  for (const auto& shown : ui.shown()) forms.push_back(std::get<ui::Form>(shown));
  return forms;
}

// The older build's dialogs: every English text has its Traditional Chinese counterpart, with
// no English word left but the names of formats, and the full-width punctuation of
// Taiwanese software (no ASCII colon or parenthesis in a label).
TEST_F(DialogTest, TraditionalChineseFormsTranslateEveryText) {
  std::vector<CertInfo> certificates;
  certificates.emplace_back(
      test::makeCert(dir_, {.name = "alice", .subject = "/C=TW/O=Org/CN=Alice"}));
  const auto english = everyForm(kEnglish, certificates);
  const auto chinese = everyForm(kChinese, certificates);
  // Eight dialogs shown once plus the confirmation for three key uses make eleven.
  ASSERT_EQ(english.size(), 11u);
  ASSERT_EQ(chinese.size(), english.size());
  const std::regex englishWord("[A-Za-z]{2,}");
  for (std::size_t i = 0; i < english.size(); ++i) {
    EXPECT_EQ(chinese[i].id, english[i].id);
    const auto en = shownTexts(english[i]), zh = shownTexts(chinese[i]);
    // The texts are compared by position, so both forms must have the same number of them before
    // the loop may index the two lists together.
    ASSERT_EQ(zh.size(), en.size()) << english[i].title;
    for (std::size_t k = 0; k < en.size(); ++k) {
      SCOPED_TRACE(en[k] + " / " + zh[k]);
      EXPECT_NE(zh[k], en[k]);
      // Removes the permitted format names first, so "SHA-1" leaves "-1" and passes. Any other run
      // of two or more Latin letters is taken for an untranslated word; a single letter is not.
      const std::string words = std::regex_replace(zh[k], std::regex("PFX|SHA|CRL"), "");
      EXPECT_FALSE(std::regex_search(words, englishWord));
      // The search works on bytes. In UTF-8 the bytes of a full-width sign are all outside the
      // ASCII range, so only a real ASCII colon or parenthesis is found.
      EXPECT_EQ(zh[k].find_first_of(":()"), std::string::npos);
    }
  }
  EXPECT_EQ(chinese[0].title, "使用此憑證簽章");
  EXPECT_EQ(chinese[1].title, "憑證檔案資訊");
  EXPECT_EQ(chinese[1].control(kOk).caption, "確定");
  EXPECT_EQ(chinese[1].control(kCancel).caption, "取消");
  EXPECT_EQ(chinese[3].control(kControl301).columns.at(4).title, "簽發者");
  EXPECT_EQ(chinese[3].control(kControl301).columns.at(4).width, 180);
  EXPECT_EQ(chinese[2].control(kControl306).caption, "請輸入 PFX 密碼（1～16 個字元）");
  EXPECT_EQ(chinese[6].controls.at(2).caption, "請輸入 PFX 密碼：\n英數字 6～10 個字元");
}

TEST_F(DialogTest, TraditionalChineseRangeLabelsMessagesAndChoosers) {
  const struct {
    int dialog;
    PasswordRange range;
    const char* label;
  } labels[] = {
      {kChangePasswordDialog, {10, 6}, "請輸入 PFX 密碼（6～10 個字元）"},
      {kPfxExportDialog, {0, 0}, "請輸入 PFX 密碼（1～16 個字元）"},
      {kPfxExportDialog, {4, 12}, "請輸入 PFX 密碼（4～12 個字元）"},
  };
  for (const auto& c : labels) {
    ui_.answerForm([&](ui::ScriptedForm& person) {
      EXPECT_EQ(person.form().control(kControl306).caption, c.label);
    });
    PfxFileValues values;
    PasswordChangeValues change;
    c.dialog == kPfxExportDialog ? askPfxExportTarget(kChinese, values, c.range)
                                 : askPasswordChange(kChinese, change, c.range);
  }

  // 202 with a missing file, then Browse.
  PfxFileValues values{"/nowhere", "", ""};
  // The chooser is cancelled on purpose: the test needs only its request, which is recorded either
  // way.
  ui_.answerOpenFile({ui::Outcome::cancelled, ""});
  ui_.answerForm([](ui::ScriptedForm& person) {
    EXPECT_FALSE(person.press(kOk));
    EXPECT_FALSE(person.press(kControl301));
  });
  askPfxFile(kChinese, values, {});
  // The label forms above also ran on ui_, but their scripts press nothing, so this dialog's
  // refusal is the one message on record.
  EXPECT_EQ(onlyMessage().title, "錯誤");
  EXPECT_EQ(onlyMessage().text, "PFX 檔案（/nowhere/*.pfx）不存在");
  const auto& chooser = last<ui::OpenFileRequest>();
  EXPECT_EQ(chooser.title, "PFX 檔案路徑");
  ASSERT_EQ(chooser.filters.size(), 2u);
  // The filter name keeps ASCII parentheses in Chinese too; the rule on full-width punctuation is
  // checked for the forms only.
  EXPECT_EQ(chooser.filters[0].name, "PFX 檔案 (*.pfx;*.p12)");
  EXPECT_EQ(chooser.filters[0].patterns, (std::vector<std::string>{"*.pfx", "*.p12"}));
  EXPECT_EQ(chooser.filters[1].name, "所有檔案 (*.*)");

  // 206: passwords that differ, then a directory it cannot use, then its folder chooser.
  const struct {
    std::string directory, confirmation, message;
  } exports[] = {
      {dir_.path(), "other1", "密碼與確認密碼不一致"},
      {"", "secret", "檔案路徑（未指定）錯誤或沒有寫入權限"},
      {"/proc", "secret", "檔案路徑（/proc）錯誤或沒有寫入權限"},
  };
  for (const auto& c : exports) {
    ui::ScriptedUserInterface ui;
    ui::UserInterfaceOverride use(ui);
    PfxFileValues target{c.directory, "out.pfx", "secret"};
    ui.answerFolder({ui::Outcome::cancelled, ""});
    ui.answerForm([&](ui::ScriptedForm& person) {
      person.type(kControl304, c.confirmation);
      EXPECT_FALSE(person.press(kOk));
      // Browse comes after the refused OK in the same script, so one run of the dialog yields both
      // the message and the folder request.
      person.press(kControl301);
    });
    askPfxExportTarget(kChinese, target, {});
    EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{c.message});
    for (const auto& shown : ui.shown()) {
      if (const auto* folder = std::get_if<ui::FolderRequest>(&shown)) {
        EXPECT_EQ(folder->title, "PFX 檔案路徑：");
      }
    }
  }

  // 203 and 207 with missing files.
  PasswordChangeValues change{dir_.path(), "missing.pfx", "x", "y", ""};
  ui_.answerOpenFile({ui::Outcome::cancelled, ""});
  ui_.answerForm([](ui::ScriptedForm& person) {
    // The old and new passwords are handed over but the confirmation is empty, so OK would stay
    // disabled and the file would not be checked without this character.
    person.type(kControl305, "y");
    EXPECT_FALSE(person.press(kOk));
    person.press(kControl301);
  });
  askPasswordChange(kChinese, change, {});
  // The fixture's record already holds the file dialog's message, so the newest entry is read
  // instead of asking for the only one.
  EXPECT_EQ(ui_.messageTexts().back(), "PFX 檔案（" + dir_.file("missing.pfx") + "）不存在");
  EXPECT_EQ(last<ui::OpenFileRequest>().title, "選擇 PFX 檔案");
  PfxFileValues mobile{dir_.path(), "gone.pfx", ""};
  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_FALSE(person.press(kOk)); });
  askMobilePfxFile(kChinese, mobile, {});
  EXPECT_EQ(ui_.messageTexts().back(), "PFX 檔案（" + dir_.file("gone.pfx") + "）不存在");
}

TEST(DialogsHeadless, CannotBeCreatedAndChangeNothing) {
  ui::HeadlessUserInterface headless;
  ui::UserInterfaceOverride use(headless);
  // One object goes through both calls, so a change made by either would show in the joined text
  // below. This is the contrast with Cancel, which empties values.
  PfxFileValues values{"/d", "f.pfx", "pw"};
  EXPECT_EQ(askPfxFile(kEnglish, values, {}), Answer::unavailable);
  EXPECT_EQ(askPfxExportTarget(kEnglish, values, {}), Answer::unavailable);
  EXPECT_EQ(values.directory + values.fileName + values.password, "/df.pfxpw");
  std::string password = "kept";
  EXPECT_EQ(askPfxPassword(kEnglish, password), Answer::unavailable);
  EXPECT_EQ(password, "kept");
  // An empty list makes no difference to the answer: without a dialog the choice is reported as
  // unavailable, not as cancelled.
  EXPECT_EQ(chooseCertificate(kEnglish, {}).answer, Answer::unavailable);
}

}  // namespace
}  // namespace capicomp::dialogs
