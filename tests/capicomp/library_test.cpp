#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using TextExport = BSTR (*)();
using NumberExport = std::int32_t (*)();

const std::set<std::string> kExports = {
    "GetErrorCode",    "GetErrorMsg",      "GetCapiErrorCode", "GetCapiErrorMsg",
    "GetCertB64",      "GetCertSubject",   "GetCertSubjectCN", "GetCertIssuer",
    "GetCertSerial",   "GetCertNotBefore", "GetCertNotAfter",  "GetCertFinger",
    "GetCertKeyUsage", "SetProviderName",  "CreatePKCS10",     "CreatePKCS10Pair",
    "GetCsrForSign",   "GetCsrForEncrypt", "AcceptPKCS7",
    "SelectSigner",    "SelectSignerEx",   "SelectSignerEx2",  "SelectSignerQRB",
    "GetSignerPfxFilePath", "GetSignerPfxFileName", "GetPortEx",
    "PresetPasswdLengthRange", "SetDefaultPfxFileName", "ImportPfxToIE", "QueryPfxInfo",
    "GetImportedPfxFilePath", "GetImportedPfxFileName", "ExportPfxFromIE",
    "GetExportedPfxFilePath", "GetExportedPfxFileName", "ChangePfxPasswd", "ChangePfxPasswdEx",
    "SignPkcs1", "SignPkcs7",
    "GetMacAddress",   "GetOSName",        "GetUserHomePath",  "GetDllVersion",
    "RegReadHKCU",     "RegReadHKLM",      "RegWriteHKCUInt",  "RegWriteHKCUStr",
    "Hash",            "HashFile",         "GetIECertCount",   "GetIECertSerial",
    "GetIECertCommonName", "GetIECertSubject", "GetIECertIssuer", "GetIECertNotBefore",
    "GetIECertNotAfter", "GetIECertFinger", "DeleteIECert",    "SymEncrypt",
    "SymDecrypt",      "CertEncryptPkcs7", "CertDecryptPkcs7", "ExportMobileFromPfx",
    "ExportMobileFromIE",
};

std::string libraryPath(const std::string& file) {
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  return std::string(dir ? dir : ".") + "/" + file;
}

std::string takeText(BSTR text) {
  EXPECT_NE(text, nullptr);
  if (!text) return "<null>";
  const platform::UniqueBstr owner(text);
  return platform::toUtf8({text, SysStringLen(text)});
}

class LibraryTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", home_.file("data").c_str(), 1);
  }
  capicomp::test::TempDir home_;
};

TEST_P(LibraryTest, ExportsOnlyTheFlatFunctions) {
  FILE* pipe = ::popen(("nm -D --defined-only " + libraryPath(GetParam().first)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string entry(line);
    entry.erase(entry.find_last_not_of("\n") + 1);
    names.insert(entry.substr(entry.rfind(' ') + 1));
  }
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(names, kExports);
}

TEST_P(LibraryTest, AnswersThroughItsExports) {
  auto library = platform::SharedLibrary::open(libraryPath(GetParam().first));
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library.function<NumberExport>("GetErrorCode")(), 0);
  EXPECT_EQ(takeText(library.function<TextExport>("GetErrorMsg")()), GetParam().second);
  EXPECT_EQ(takeText(library.function<TextExport>("GetCapiErrorMsg")()), "Success(0)");
  EXPECT_EQ(library.function<NumberExport>("GetCapiErrorCode")(), 0);
  // No signer chosen yet: empty texts (not null) and no key usage.
  EXPECT_EQ(takeText(library.function<TextExport>("GetCertSubject")()), "");
  EXPECT_EQ(takeText(library.function<TextExport>("GetCertB64")()), "");
  EXPECT_EQ(library.function<NumberExport>("GetCertKeyUsage")(), 0);
  EXPECT_EQ(library.symbol("_GetErrorCode@0"), nullptr);
}

TEST_P(LibraryTest, EnrolsThroughItsExports) {
  using TextArgument = std::int32_t (*)(const char16_t*);
  using Request = BSTR (*)(const char16_t*, std::int32_t, std::int32_t);
  using PairRequest = std::int32_t (*)(const char16_t*, std::int32_t, std::int32_t);
  auto library = platform::SharedLibrary::open(libraryPath(GetParam().first));
  ASSERT_TRUE(library) << library.error();
  const auto errorCode = library.function<NumberExport>("GetErrorCode");
  const auto createPkcs10 = library.function<Request>("CreatePKCS10");
  const auto acceptPkcs7 = library.function<TextArgument>("AcceptPKCS7");

  // Null texts are empty ones.
  EXPECT_EQ(acceptPkcs7(nullptr), 5005);
  EXPECT_EQ(library.function<TextArgument>("SetProviderName")(nullptr), 5005);
  EXPECT_EQ(takeText(createPkcs10(nullptr, 1024, 1)), "");
  EXPECT_EQ(errorCode(), 5005);
  EXPECT_EQ(library.function<PairRequest>("CreatePKCS10Pair")(u"", 1024, 1), 5005);

  EXPECT_EQ(library.function<TextArgument>("SetProviderName")(
                u"Microsoft Enhanced Cryptographic Provider v1.0"),
            0);
  const std::string csr = takeText(createPkcs10(u"Library User", 1024, 1));
  ASSERT_EQ(errorCode(), 0);
  EXPECT_FALSE(csr.empty());
  EXPECT_EQ(takeText(library.function<TextExport>("GetCsrForSign")()), csr);
  EXPECT_EQ(takeText(library.function<TextExport>("GetCsrForEncrypt")()), "");
  // A request is not a certificate.
  EXPECT_EQ(acceptPkcs7(platform::toUtf16(csr).c_str()), 5040);
}

TEST_P(LibraryTest, UtilitiesThroughTheExports) {
  auto library = platform::SharedLibrary::open(libraryPath(GetParam().first));
  ASSERT_TRUE(library) << library.error();
  const bool second = std::string(GetParam().first) == "QrbVurmoATL.dll";
  EXPECT_EQ(takeText(library.function<TextExport>("GetDllVersion")()),
            second ? "4.2.1.76" : "4.2.3.30");
  EXPECT_FALSE(takeText(library.function<TextExport>("GetOSName")()).empty());
  EXPECT_EQ(takeText(library.function<TextExport>("GetUserHomePath")()), home_.path());

  using WriteInt = std::int32_t (*)(const char16_t*, std::int32_t);
  using Read = BSTR (*)(const char16_t*);
  using HashText = BSTR (*)(const char16_t*, std::int32_t);
  EXPECT_EQ(library.function<WriteInt>("RegWriteHKCUInt")(u"Software\\Test\\N", -1), 0);
  EXPECT_EQ(takeText(library.function<Read>("RegReadHKCU")(u"Software\\Test\\N")), "-1");
  EXPECT_EQ(takeText(library.function<Read>("RegReadHKCU")(nullptr)), "");
  EXPECT_EQ(library.function<NumberExport>("GetErrorCode")(), 5005);
  EXPECT_EQ(takeText(library.function<HashText>("Hash")(u"abc", 0x11)),
            "900150983CD24FB0D6963F7D28E17F72");

  using Cipher = BSTR (*)(const char16_t*, const char16_t*, std::int32_t, std::int32_t);
  const char16_t* key = u"0123456789ABCDEFFEDCBA98765432100011223344556677";
  const std::string encrypted =
      takeText(library.function<Cipher>("SymEncrypt")(u"text \u00E9", key, 0, 0));
  EXPECT_EQ(takeText(library.function<Cipher>("SymDecrypt")(
                platform::toUtf16(encrypted).c_str(), key, 0, 0)),
            "text \xC3\xA9");
  EXPECT_EQ(library.function<NumberExport>("GetIECertCount")(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, LibraryTest,
                         ::testing::Values(std::pair{"ZovaCapiATL.dll", "Success(0)"},
                                           std::pair{"QrbVurmoATL.dll", "成功(0)"}));

}  // namespace
