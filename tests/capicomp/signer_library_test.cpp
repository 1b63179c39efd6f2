// Signer selection through the exports of both real libraries, loaded as the agent loads them,
// without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/shm/shared_mapping.h"
#include "platform/store/certificate_store.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using Text = const char16_t*;
using Number = std::int32_t;

// Takes over the returned BSTR, so the caller must not use it afterwards. The length comes from
// SysStringLen rather than from a terminator, and a null result reads "<null>" so that it can't
// pass for an empty string.
std::string takeText(BSTR text) {
  if (!text) return "<null>";
  const platform::UniqueBstr owner(text);
  return platform::toUtf8({text, SysStringLen(text)});
}

struct Build {
  const char* library;
  const char* mapping;
};

class SignerLibraryTest : public testing::TestWithParam<Build> {
 protected:
  // The authority is made before alice, whose certificate names "ca" as its issuer. A failed
  // ASSERT here keeps the test body from running, so no export is looked up in a library that did
  // not load.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(!display || !*display) << "run without a display";
    capicomp::test::makeCert(home_, capicomp::test::kRootCa);
    alice_ = capicomp::test::makeCert(
        home_, {.name = "alice", .subject = "/C=DE/O=Org/CN=Alice", .issuer = "ca"});
    capicomp::test::run("openssl pkcs12 -export -inkey " + home_.file("alice.key") + " -in " +
                        home_.file("alice.pem") + " -passout pass:pfx-pass -out " +
                        home_.file("alice.pfx"));
    const char* dir = std::getenv("NUVAREL_AGENT_DIR");
    library_ =
        platform::SharedLibrary::open(std::string(dir ? dir : ".") + "/" + GetParam().library);
    ASSERT_TRUE(library_) << library_.error();
  }

  // `Function` is a plain function type such as `Number()`; the pointer is added here. Nothing
  // checks it against the export, so the types written in the test must match the library's.
  template <typename Function>
  Function* get(const char* name) {
    return library_.function<Function*>(name);
  }

  // Must stay above privateHome_, whose initializer uses it: members are built in the order of
  // their declaration.
  capicomp::test::TempDir home_;
  capicomp::test::PrivateHome privateHome_{home_, "library-" + std::to_string(::getpid())};
  std::vector<std::uint8_t> alice_;
  platform::SharedLibrary library_;
};

TEST_P(SignerLibraryTest, SelectsThroughTheExports) {
  const auto selectEx = get<Number(Text, Text, Text, Text, Text, Number, Number)>("SelectSignerEx");
  const auto errorCode = get<Number()>("GetErrorCode");
  const std::u16string folder = platform::toUtf16(home_.path());

  EXPECT_EQ(get<Number()>("GetPortEx")(), 65537);
  EXPECT_EQ(selectEx(u"", u"", u"", u"", u"2024010", 0, 0), 5005);
  EXPECT_EQ(errorCode(), 5005);
  // No display: the PFX dialog cannot be created.
  EXPECT_EQ(get<Number(Text, Number, Number)>("SelectSigner")(nullptr, 0x200, 0), 5002);

  // Folder, file and password are all given, so the PFX file is taken without the dialog that
  // failed just before.
  EXPECT_EQ(selectEx(nullptr, folder.c_str(), u"alice.pfx", u"pfx-pass", nullptr, 0x100, 0), 0);
  EXPECT_EQ(takeText(get<BSTR()>("GetSignerPfxFileName")()), "alice.pfx");
  EXPECT_EQ(takeText(get<BSTR()>("GetSignerPfxFilePath")()), home_.path());
  EXPECT_EQ(takeText(get<BSTR()>("GetCertSubjectCN")()), "Alice");
  // Media 0 succeeds but drops the signer, which is why the file name read next is empty.
  EXPECT_EQ(get<Number(Text, Number)>("SelectSignerQRB")(u"", 0), 0);
  EXPECT_EQ(takeText(get<BSTR()>("GetSignerPfxFileName")()), "");

  // SelectSignerEx2 remembers the signer under this build's mapping name.
  platform::openSystemStore("MY")->add({alice_, {}, {}}, platform::AddDisposition::Always);
  const auto selectEx2 =
      get<Number(Text, Text, Text, Number, Text, Number, Number)>("SelectSignerEx2");
  EXPECT_EQ(selectEx2(u"", u"", u"", 0, u"", 0x100, 0), 0);
  // objectName supplies the slash after "/dev/shm".
  EXPECT_TRUE(std::filesystem::exists("/dev/shm" +
                                      platform::SharedMapping::objectName(GetParam().mapping)));
}

// The first library's mapping carries the second library's name; the pairs are not swapped.
INSTANTIATE_TEST_SUITE_P(Builds, SignerLibraryTest,
                         testing::Values(Build{"ZovaCapiATL.dll", "QrbVurmoATL Module"},
                                         Build{"QrbVurmoATL.dll", "TalviscoATL Module"}),
                         [](const auto& info) {
                           // Both names have 11 characters before ".dll". The cut removes the dot,
                           // which a test name may not contain.
                           return std::string(info.param.library).substr(0, 11);
                         });

}  // namespace
