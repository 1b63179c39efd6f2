// The file operations with an empty path open the real open-file chooser of the library on
// the X display of the test command; xdotool plays the person who picks or cancels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/pkcs11comp/facades/component_library.h"
#include "tests/platform/ui/xdotool_run.h"

namespace facades_test {
namespace {

// Runs file operations with an empty path while an XdotoolRun answers the chooser, recognised by
// one of these titles. The helper starts before the library call, which returns once the chooser
// is answered, and its exit status then tells whether the expected window appeared. A picked file
// must give the digest or signed content that openssl finds, and a cancelled one must leave the
// earlier signature in place.
constexpr char kSignatureTitle[] = "Please select a file to perform signature";
constexpr char kDigestTitle[] = "Please select a file to perform digest";

class FileChoice : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                        "starts Xvfb); DISPLAY is not set";
    // Keeps GTK settings in memory and the accessibility bridge off, so the chooser needs neither
    // a settings store nor an accessibility bus.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::ofstream(file_) << "picked in the dialog";
  }

  const SignerFolder folder_;
  // Must stay below folder_: members are initialised in declaration order, and this path is built
  // from folder_.root().
  const std::filesystem::path file_ = folder_.root() / "picked.txt";
};

TEST_F(FileChoice, EmptyPathsOpenTheChooserWithTheirTitles) {
  Component component;
  component.openPfx(folder_);
  {
    uitest::XdotoolRun person(kDigestTitle, uitest::pickPathSteps(file_.string()));
    EXPECT_EQ(component.number("HashFile", u"", 0), 0) << component.narrow("GetErrorMsg");
    EXPECT_EQ(person.wait(), 0) << "no chooser titled \"" << kDigestTitle << "\"";
  }
  EXPECT_EQ(component.narrow("GetHashedData"),
            run("openssl dgst -sha1 -binary '" + file_.string() + "' | openssl base64 -A"));
  {
    // The block above has already destroyed the digest helper, so two helpers never compete for
    // the display.
    uitest::XdotoolRun person(kSignatureTitle, uitest::pickPathSteps(file_.string()));
    EXPECT_EQ(component.number("SignPKCS7ByFile", u""), 0) << component.narrow("GetErrorMsg");
    EXPECT_EQ(person.wait(), 0) << "no chooser titled \"" << kSignatureTitle << "\"";
  }
  EXPECT_EQ(verifiedContentByOpenssl(folder_, component.narrow("GetPKCS7Data")),
            "picked in the dialog");
}

TEST_F(FileChoice, CancelLeavesThePathEmptyAndTheOperationFails) {
  Component component;
  component.openPfx(folder_);
  // Leaves a known signature behind, so the last check can tell an untouched result from a cleared
  // one.
  ASSERT_EQ(component.number("SignPKCS7", u"earlier"), 0);
  const std::u16string earlier = component.text("GetPKCS7Data");
  uitest::XdotoolRun person(kSignatureTitle, {{"key", "Escape"}});
  EXPECT_NE(component.number("SignPKCS7ByBigFile", u""), 0);
  EXPECT_EQ(person.wait(), 0) << "no chooser titled \"" << kSignatureTitle << "\"";
  EXPECT_NE(component.number("GetErrorCode"), 0);
  EXPECT_EQ(component.text("GetPKCS7Data"), earlier);
}

}  // namespace
}  // namespace facades_test
