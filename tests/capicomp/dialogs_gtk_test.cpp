// Dialogs 202, 204, 206 and the protected-key confirmation drawn by GTK on a real X display, filled
// in with xdotool as a person would, and photographed (the pictures go to NUVAREL_SCREENSHOT_DIR).
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/gtk_user_interface.h"
#include "test_support.h"
#include "tests/platform/ui/xdotool_run.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
using uitest::XdotoolRun;

// One GTK interface serves the whole suite, and each test makes it current through override_. That
// member dereferences gtk_ when a test object is built, so the suite setup must have filled it by
// then.
class GtkDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                        "starts Xvfb); DISPLAY is not set";
    home_ = new test::TempDir;
    // These are set before GTK starts because GLib looks up its user directories once and keeps
    // them. Settings and caches then go to the temporary directory instead of the real home.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      ::setenv(name, home_->path().c_str(), 1);
    }
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    gtk_ = ui::makeGtkUserInterface().release();
    ASSERT_NE(gtk_, nullptr) << "GTK could not open the display " << display;
  }
  static void TearDownTestSuite() {
    // The interface goes before the directory that its environment variables point into.
    delete gtk_;
    delete home_;
  }

  // A photograph of the whole screen, taken by xdotool between two steps.
  static XdotoolRun::Step screenshot(const std::string& name) {
    const char* dir = std::getenv("NUVAREL_SCREENSHOT_DIR");
    const std::string path = std::string(dir && *dir ? dir : home_->path().c_str()) + "/" + name;
    // A picture from an earlier run is removed, so expectPicture cannot pass on an old file.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(path);
    // With --sync xdotool waits for the capture to finish; otherwise the next key could close the
    // dialog before it is photographed.
    return {"exec", "--sync", "import", "-window", "root", path};
  }

  // The path is the last word of the step. The size limit rejects a file that was created but
  // holds no real picture.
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
  // The content is no PFX, and the dialog is still expected to end with ok, so it is not the
  // dialog that reads the file.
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
  // The call does not return until the dialog is closed, so the scripted person has to be started
  // before it.
  EXPECT_EQ(askPfxFile(values, {4, 12}), Answer::ok);
  EXPECT_EQ(person.wait(), 0) << "xdotool did not find or drive the dialog";
  // One typed path comes back as a directory and a file name.
  EXPECT_EQ(values.directory, home_->path());
  EXPECT_EQ(values.fileName, "signer.pfx");
  EXPECT_EQ(values.password, "pass-202");
  expectPicture(shot);
}

TEST_F(GtkDialogTest, CertificateListReturnsTheChosenRow) {
  // The root is made first because the three certificates below are issued by it.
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
  // The timer runs on the thread's main loop, so the count rises only if the dialog keeps that
  // loop turning. Six ticks at 20 ms need about 120 ms of open dialog.
  const guint timer = g_timeout_add(
      20,
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  const auto choice = chooseCertificate(certificates);
  // The callback holds a pointer to the local counter, so the timer must be gone before the
  // function ends.
  g_source_remove(timer);
  EXPECT_GT(ticks, 5);
  EXPECT_EQ(person.wait(), 0) << "xdotool did not find or drive the dialog";
  EXPECT_EQ(choice.answer, Answer::ok);
  // Rows count from 0: Home selects Alice, and two steps down reach Carol at index 2.
  EXPECT_EQ(choice.index, 2u);
  expectPicture(shot);

  // Both runs look for the same window title, so this one starts only after the first has been
  // waited for.
  XdotoolRun cancel("Select one for signing", {{"key", "Escape"}});
  EXPECT_EQ(chooseCertificate(certificates).answer, Answer::cancelled);
  EXPECT_EQ(cancel.wait(), 0);
}

TEST_F(GtkDialogTest, CertificateWindowAndExportDialogCancel) {
  const auto der = test::makeCert(*home_, {.name = "dave", .subject = "/C=DE/O=Org/CN=Dave"});
  const auto viewer = screenshot("certificate-window.png");
  XdotoolRun reader("Certificate infomation", {viewer, {"key", "Return"}});
  // Return closes the window, and a window that is only read still reports ok.
  EXPECT_EQ(showCertificate(CertInfo(der)), Answer::ok);
  EXPECT_EQ(reader.wait(), 0);
  expectPicture(viewer);

  const auto form = screenshot("dialog-206.png");
  XdotoolRun person("Enter PFX File information",
                    {{"type", "--delay", "10", "secret"}, form, {"key", "Escape"}});
  PfxFileValues values{home_->path(), "out.pfx", ""};
  EXPECT_EQ(askPfxExportTarget(values, {6, 10}), Answer::cancelled);
  EXPECT_EQ(person.wait(), 0);
  // Cancelling does not leave the values as they were passed in: the directory comes back empty,
  // while the file name is kept.
  EXPECT_EQ(values.directory, "");
  EXPECT_EQ(values.fileName, "out.pfx");
  expectPicture(form);
}

// Each run finds its dialog by the window title, so the title in the right language is checked by
// the same step that drives it. Return must confirm and Escape must refuse in either language.
TEST_F(GtkDialogTest, ProtectedKeyConfirmationInBothLanguages) {
  const auto der = test::makeCert(*home_, {.name = "erin", .subject = "/C=DE/O=Org/CN=Erin"});
  const auto english = screenshot("protected-key.png");
  XdotoolRun first("Protected private key", {english, {"key", "Return"}});
  EXPECT_EQ(confirmKeyUse(KeyUse::sign, CertInfo(der), TextLanguage::english), Answer::ok);
  EXPECT_EQ(first.wait(), 0);
  expectPicture(english);

  const auto chinese = screenshot("protected-key-zh-tw.png");
  XdotoolRun second("受保護的私密金鑰", {chinese, {"key", "Escape"}});
  EXPECT_EQ(confirmKeyUse(KeyUse::exportKey, CertInfo(der), TextLanguage::traditionalChinese),
            Answer::cancelled);
  EXPECT_EQ(second.wait(), 0);
  expectPicture(chinese);
}

}  // namespace
}  // namespace capicomp::dialogs
