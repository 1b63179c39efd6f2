// The PFX and signing exports of both builds, loaded as the agent loads them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "capicomp/state/base64.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "signer_fixture.h"

namespace {

using Number0 = std::int32_t (*)();
using Text0 = BSTR (*)();
using PfxCall = std::int32_t (*)(const char16_t*, const char16_t*, const char16_t*, std::int32_t,
                                 std::int32_t);
using ChangeCall = std::int32_t (*)(const char16_t*, const char16_t*, const char16_t*,
                                    const char16_t*, std::int32_t);
using SelectCall = std::int32_t (*)(const char16_t*, std::int32_t, std::int32_t);
using SelectExCall = std::int32_t (*)(const char16_t*, const char16_t*, const char16_t*,
                                      const char16_t*, const char16_t*, std::int32_t, std::int32_t);
using SignCall = BSTR (*)(const char16_t*, std::int32_t);

// One library build to run the tests against. missingPfx is the error code expected once the
// signer's PFX file has vanished, the one result in these tests where the builds differ.
struct Build {
  const char* file;
  std::int32_t missingPfx;
};

// Takes ownership of the returned BSTR, so the string is freed after conversion and must not be
// used again by the caller. A null result is recorded as a failure and becomes "<null>", which
// keeps it distinct from the empty string that failing calls return. The length comes from
// SysStringLen rather than from a terminator.
std::string takeText(BSTR text) {
  EXPECT_NE(text, nullptr);
  if (!text) return "<null>";
  const platform::UniqueBstr owner(text);
  return platform::toUtf8({text, SysStringLen(text)});
}

class PfxSignLibraryTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    // Nothing here may open a window.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::filesystem::copy_file(capicomp::test::sharedPfx("alice", "pw1234"), file("alice.pfx"));
    const char* dir = std::getenv("NUVAREL_AGENT_DIR");
    library_ = platform::SharedLibrary::open(std::string(dir ? dir : ".") + "/" + GetParam().file);
    ASSERT_TRUE(library_) << library_.error();
  }

  std::string file(const std::string& name) const { return home_.dir().file(name); }
  std::u16string wide(const std::string& text) const { return platform::toUtf16(text); }
  template <typename F>
  F fn(const char* name) {
    return library_.function<F>(name);
  }
  std::int32_t errorCode() { return fn<Number0>("GetErrorCode")(); }

  // Members are destroyed in reverse order, so library_ goes before home_, and the home is still
  // there while the library shuts down.
  capicomp::test::UserHome home_;
  platform::SharedLibrary library_;
};

TEST_P(PfxSignLibraryTest, ImportSignExportAndChangeThePassword) {
  const std::u16string dir = wide(home_.dir().path());
  ASSERT_EQ(fn<PfxCall>("ImportPfxToIE")(dir.c_str(), u"alice.pfx", u"pw1234", 1, 0), 0);
  EXPECT_EQ(takeText(fn<Text0>("GetImportedPfxFileName")()), "alice.pfx");
  // Selection depends on the import above: neither a PFX path nor a password is passed here.
  ASSERT_EQ(fn<SelectCall>("SelectSigner")(u"", 0x102, 0), 0);

  const std::string hex = takeText(fn<SignCall>("SignPkcs1")(u"AB", 0x800));
  // 512 hex digits are 256 bytes, the signature size of a 2048-bit RSA key. The loop below turns
  // each pair of digits into one byte, since openssl verifies the raw signature.
  ASSERT_EQ(hex.size(), 512u);
  capicomp::test::writeText(file("ab.txt"), "AB");
  std::string signature;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    signature.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  capicomp::test::writeText(file("ab.sig"), signature);
  EXPECT_TRUE(capicomp::test::run("openssl dgst -sha1 -verify " +
                                  capicomp::test::sharedCertificates().file("alice.pub") +
                                  " -signature " + file("ab.sig") + " " + file("ab.txt")));

  // The message is checked against ab.txt, written above with the two bytes A and B, so the UTF-16
  // argument must have been signed as one byte per character.
  const auto message = capicomp::base64Decode(takeText(fn<SignCall>("SignPkcs7")(u"AB", 0x2C00)));
  ASSERT_TRUE(message);
  capicomp::test::writeText(file("ab.p7"), std::string(message->begin(), message->end()));
  EXPECT_TRUE(capicomp::test::run("openssl cms -verify -noverify -binary -inform DER -in " +
                                  file("ab.p7") + " -content " + file("ab.txt") +
                                  " -out /dev/null"));

  const std::u16string out = wide(file("out"));
  // Nothing in the test creates the out directory beforehand. The exported name starts with a
  // capital, unlike the imported alice.pfx, so it does not come from the imported file's name.
  ASSERT_EQ(fn<PfxCall>("ExportPfxFromIE")(u"", out.c_str(), u"secret", 0, 0), 0);
  EXPECT_EQ(takeText(fn<Text0>("GetExportedPfxFileName")()), "Alice.pfx");
  ASSERT_EQ(fn<ChangeCall>("ChangePfxPasswd")(out.c_str(), u"Alice.pfx", u"secret", u"changed", 0),
            0);
  EXPECT_TRUE(capicomp::test::run("openssl pkcs12 -info -in " + file("out/Alice.pfx") +
                                  " -passin pass:changed -nodes -out /dev/null"));
}

TEST_P(PfxSignLibraryTest, SignerWhoseFileIsGoneAndNullArguments) {
  const std::u16string dir = wide(home_.dir().path());
  ASSERT_EQ(
      fn<SelectExCall>("SelectSignerEx")(u"", dir.c_str(), u"alice.pfx", u"pw1234", u"", 0x200, 0),
      0);
  EXPECT_NE(takeText(fn<SignCall>("SignPkcs1")(u"text", 0x100)), "");
  std::filesystem::remove(file("alice.pfx"));
  // The same signer produced a signature just before, so the empty result can only come from the
  // removed file. The error code is read straight after the failing call, before another call can
  // replace it.
  EXPECT_EQ(takeText(fn<SignCall>("SignPkcs1")(u"text", 0)), "");
  EXPECT_EQ(errorCode(), GetParam().missingPfx);
  // A null text is the empty text.
  EXPECT_EQ(takeText(fn<SignCall>("SignPkcs7")(nullptr, 0)), "");
  EXPECT_EQ(errorCode(), 5005);
  EXPECT_EQ(fn<ChangeCall>("ChangePfxPasswd")(dir.c_str(), u"gone.pfx", u"a", u"b", 0), 5902);
}

INSTANTIATE_TEST_SUITE_P(Builds, PfxSignLibraryTest,
                         ::testing::Values(Build{"ZovaCapiATL.dll", 5401},
                                           Build{"QrbVurmoATL.dll", 1102}));

}  // namespace
