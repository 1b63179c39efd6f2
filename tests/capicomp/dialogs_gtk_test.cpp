// The dialogs drawn by GTK on a real X display, filled in with xdotool as a person would, and
// photographed (the pictures go to NUVAREL_SCREENSHOT_DIR), in English and in the older
// build's Traditional Chinese, and the protected-key confirmation in both languages.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/dialogs/dialog_support.h"
#include "capicomp/dialogs/dialog_texts.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/gtk_user_interface.h"
#include "test_support.h"
#include "tests/platform/ui/xdotool_run.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
constexpr auto kEnglish = InterfaceLanguage::english;
using uitest::XdotoolRun;

class GtkDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                        "starts Xvfb); DISPLAY is not set";
    home_ = new test::TempDir;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      ::setenv(name, home_->path().c_str(), 1);
    }
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    gtk_ = ui::makeGtkUserInterface().release();
    ASSERT_NE(gtk_, nullptr) << "GTK could not open the display " << display;
  }
  static void TearDownTestSuite() {
    delete gtk_;
    delete home_;
  }

  // A photograph of the whole screen, taken by xdotool between two steps.
  static XdotoolRun::Step screenshot(const std::string& name) {
    const char* dir = std::getenv("NUVAREL_SCREENSHOT_DIR");
    const std::string path = std::string(dir && *dir ? dir : home_->path().c_str()) + "/" + name;
    std::filesystem::remove(path);
    return {"exec", "--sync", "import", "-window", "root", path};
  }

  static void expectPicture(const XdotoolRun::Step& shot) {
    struct stat info {};
    ASSERT_EQ(::stat(shot.back().c_str(), &info), 0) << shot.back();
    EXPECT_GT(info.st_size, 1000) << shot.back();
  }

  static test::TempDir* home_;
  static ui::UserInterface* gtk_;
  ui::UserInterfaceOverride override_{*gtk_};
};

test::TempDir* GtkDialogTest::home_ = nullptr;
ui::UserInterface* GtkDialogTest::gtk_ = nullptr;

TEST_F(GtkDialogTest, PfxFileDialogTakesTheTypedPathAndPassword) {
  const std::string pfx = home_->file("signer.pfx");
  test::writeText(pfx, "a file");
  const auto shot = screenshot("dialog-202.png");
  // The path field has the focus; Tab passes "Browse" on the way to the password.
  XdotoolRun person("Certificate file information", {{"key", "ctrl+a"},
                                                     {"type", "--delay", "10", pfx},
                                                     {"key", "Tab", "Tab"},
                                                     {"key", "ctrl+a"},
                                                     {"type", "--delay", "10", "pass-202"},
                                                     shot,
                                                     {"key", "Return"}});
  PfxFileValues values;
  EXPECT_EQ(askPfxFile(kEnglish, values, {4, 12}), Answer::ok);
  EXPECT_EQ(person.wait(), 0) << "xdotool did not find or drive the dialog";
  EXPECT_EQ(values.directory, home_->path());
  EXPECT_EQ(values.fileName, "signer.pfx");
  EXPECT_EQ(values.password, "pass-202");
  expectPicture(shot);
}

TEST_F(GtkDialogTest, CertificateListReturnsTheChosenRow) {
  test::makeCert(*home_, test::kRootCa);
  std::vector<CertInfo> certificates;
  for (const char* who : {"Alice", "Bob", "Carol"}) {
    certificates.emplace_back(test::makeCert(
        *home_, {.name = who, .subject = std::string("/C=DE/O=Org/CN=") + who, .issuer = "ca"}));
  }
  const auto shot = screenshot("dialog-204.png");
  // The list has the focus with its first row selected; Down twice, then Return on the row.
  XdotoolRun person("Select one for signing",
                    {{"key", "Home"}, {"key", "Down", "Down"}, shot, {"key", "Return"}});
  // The rest of the thread's loop (the agent's connections) goes on while the dialog is open.
  int ticks = 0;
  const guint timer = g_timeout_add(
      20,
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  const auto choice = chooseCertificate(kEnglish, certificates);
  g_source_remove(timer);
  EXPECT_GT(ticks, 5);
  EXPECT_EQ(person.wait(), 0) << "xdotool did not find or drive the dialog";
  EXPECT_EQ(choice.answer, Answer::ok);
  EXPECT_EQ(choice.index, 2u);
  expectPicture(shot);

  XdotoolRun cancel("Select one for signing", {{"key", "Escape"}});
  EXPECT_EQ(chooseCertificate(kEnglish, certificates).answer, Answer::cancelled);
  EXPECT_EQ(cancel.wait(), 0);
}

TEST_F(GtkDialogTest, CertificateWindowAndExportDialogCancel) {
  const auto der = test::makeCert(*home_, {.name = "dave", .subject = "/C=DE/O=Org/CN=Dave"});
  const auto viewer = screenshot("certificate-window.png");
  XdotoolRun reader("Certificate infomation", {viewer, {"key", "Return"}});
  EXPECT_EQ(showCertificate(kEnglish, CertInfo(der)), Answer::ok);
  EXPECT_EQ(reader.wait(), 0);
  expectPicture(viewer);

  const auto form = screenshot("dialog-206.png");
  XdotoolRun person("Enter PFX File information",
                    {{"type", "--delay", "10", "secret"}, form, {"key", "Escape"}});
  PfxFileValues values{home_->path(), "out.pfx", ""};
  EXPECT_EQ(askPfxExportTarget(kEnglish, values, {6, 10}), Answer::cancelled);
  EXPECT_EQ(person.wait(), 0);
  EXPECT_EQ(values.directory, "");
  EXPECT_EQ(values.fileName, "out.pfx");
  expectPicture(form);
}

TEST_F(GtkDialogTest, ProtectedKeyConfirmationInBothLanguages) {
  const auto der = test::makeCert(*home_, {.name = "erin", .subject = "/C=DE/O=Org/CN=Erin"});
  const auto english = screenshot("protected-key.png");
  XdotoolRun first("Protected private key", {english, {"key", "Return"}});
  EXPECT_EQ(confirmKeyUse(KeyUse::sign, CertInfo(der), InterfaceLanguage::english), Answer::ok);
  EXPECT_EQ(first.wait(), 0);
  expectPicture(english);

  const auto chinese = screenshot("protected-key-zh-tw.png");
  XdotoolRun second("受保護的私密金鑰", {chinese, {"key", "Escape"}});
  EXPECT_EQ(confirmKeyUse(KeyUse::exportKey, CertInfo(der), InterfaceLanguage::traditionalChinese),
            Answer::cancelled);
  EXPECT_EQ(second.wait(), 0);
  expectPicture(chinese);
}

// The older build's seven dialogs, its certificate window and one of its message boxes in
// Traditional Chinese, drawn with the CJK font the test machine installs and photographed
// (zh-TW-*.png), each then closed with Escape.
TEST_F(GtkDialogTest, TraditionalChineseDialogsAreDrawn) {
  constexpr auto zh = InterfaceLanguage::traditionalChinese;
  const DialogTexts& texts = dialogTexts(zh);
  std::vector<CertInfo> certificates;
  for (const auto& [file, who] : {std::pair{"wang", "王小明"}, std::pair{"chen", "陳大文"}}) {
    certificates.emplace_back(test::makeCert(
        *home_, {.name = file, .subject = std::string("/C=TW/O=測試機關/CN=") + who}));
  }
  PfxFileValues values{home_->path(), "王小明.pfx", ""};
  PasswordChangeValues change{home_->path(), "王小明.pfx", "", "", ""};
  std::string password;
  const struct {
    const char* picture;
    const char* title;
    std::function<Answer()> show;
  } dialogs[] = {
      {"zh-TW-201.png", texts.signConfirmTitle,
       [&] { return confirmSigning(zh, "轉帳 1,000 元給陳大文", certificates[0]); }},
      {"zh-TW-202.png", texts.pfxFileTitle,
       [&] {
         return askPfxFile(zh, values, {6, 10});
       }},
      {"zh-TW-203.png", texts.changePasswordTitle,
       [&] {
         return askPasswordChange(zh, change, {6, 10});
       }},
      {"zh-TW-204.png", texts.selectCertificateTitle,
       [&] { return chooseCertificate(zh, certificates).answer; }},
      {"zh-TW-205.png", texts.pfxPasswordTitle, [&] { return askPfxPassword(zh, password); }},
      {"zh-TW-206.png", texts.exportTitle,
       [&] {
         return askPfxExportTarget(zh, values, {6, 10});
       }},
      {"zh-TW-207.png", texts.mobileTitle,
       [&] {
         return askMobilePfxFile(zh, values, {6, 10});
       }},
      {"zh-TW-certificate-window.png", texts.certificateWindowTitle,
       [&] { return showCertificate(zh, certificates[0]); }},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.picture);
    values.directory = home_->path();
    const auto shot = screenshot(d.picture);
    XdotoolRun person(d.title, {shot, {"key", "Escape"}});
    EXPECT_EQ(d.show(), Answer::cancelled);
    EXPECT_EQ(person.wait(), 0) << "xdotool did not find or drive " << d.title;
    expectPicture(shot);
  }

  // The error box 206 shows for a folder it cannot write, as its OK check shows it.
  const auto box = screenshot("zh-TW-206-error.png");
  XdotoolRun message(texts.errorTitle, {box, {"key", "Return"}});
  showError(texts, texts.unusableDirectory, "/proc");
  EXPECT_EQ(message.wait(), 0);
  expectPicture(box);
}

}  // namespace
}  // namespace capicomp::dialogs
