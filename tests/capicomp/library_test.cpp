/*
 * Loads each built library as a client would, by file name and symbol, and checks what its
 * exported functions return. Every test runs once per parameter, a pair of library file and
 * expected success text, and begins with a temporary home directory. The first test compares the
 * symbol table with a fixed list; the others open the library, fetch typed function pointers and
 * call them. Calls that return text pass through one helper that takes over the string and turns
 * it into UTF-8. The library remembers its last result, so an error code has to be read before the
 * next call that may change it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using TextExport = BSTR (*)();
using NumberExport = std::int32_t (*)();

// The flat exports, then the Java natives: nothing else.
const std::set<std::string> kExports = {
    "AcceptPKCS7",
    "CertDecryptPkcs7",
    "CertEncryptPkcs7",
    "ChangePfxPasswd",
    "ChangePfxPasswdEx",
    "CreatePKCS10",
    "CreatePKCS10Pair",
    "DeleteIECert",
    "ExportMobileFromIE",
    "ExportMobileFromPfx",
    "ExportPfxFromIE",
    "GetCapiErrorCode",
    "GetCapiErrorMsg",
    "GetCertB64",
    "GetCertFinger",
    "GetCertIssuer",
    "GetCertKeyUsage",
    "GetCertNotAfter",
    "GetCertNotBefore",
    "GetCertSerial",
    "GetCertSubject",
    "GetCertSubjectCN",
    "GetCsrForEncrypt",
    "GetCsrForSign",
    "GetDllVersion",
    "GetErrorCode",
    "GetErrorMsg",
    "GetExportedPfxFileName",
    "GetExportedPfxFilePath",
    "GetIECertCommonName",
    "GetIECertCount",
    "GetIECertFinger",
    "GetIECertIssuer",
    "GetIECertNotAfter",
    "GetIECertNotBefore",
    "GetIECertSerial",
    "GetIECertSubject",
    "GetImportedPfxFileName",
    "GetImportedPfxFilePath",
    "GetMacAddress",
    "GetOSName",
    "GetPortEx",
    "GetSignerPfxFileName",
    "GetSignerPfxFilePath",
    "GetUserHomePath",
    "Hash",
    "HashFile",
    "ImportPfxToIE",
    "PresetPasswdLengthRange",
    "QueryPfxInfo",
    "RegReadHKCU",
    "RegReadHKLM",
    "RegWriteHKCUInt",
    "RegWriteHKCUStr",
    "SelectSigner",
    "SelectSignerEx",
    "SelectSignerEx2",
    "SelectSignerQRB",
    "SetDefaultPfxFileName",
    "SetProviderName",
    "SignPkcs1",
    "SignPkcs7",
    "SymDecrypt",
    "SymEncrypt",
#define NATIVE(name) "Java_com_Mero_QrbVurmoATLApplet_" name
    NATIVE("AcceptPKCS7"),
    NATIVE("CertDecryptPkcs7"),
    NATIVE("CertEncryptPkcs7"),
    NATIVE("ChangePfxPasswd"),
    NATIVE("CreatePKCS10"),
    NATIVE("CreatePKCS10Pair"),
    NATIVE("DeleteIECert"),
    NATIVE("ExportMobileFromIE"),
    NATIVE("ExportMobileFromPfx"),
    NATIVE("ExportPfxFromIE"),
    NATIVE("GetCapiErrorCode"),
    NATIVE("GetCapiErrorMsg"),
    NATIVE("GetCertB64"),
    NATIVE("GetCertFinger"),
    NATIVE("GetCertIssuer"),
    NATIVE("GetCertKeyUsage"),
    NATIVE("GetCertNotAfter"),
    NATIVE("GetCertNotBefore"),
    NATIVE("GetCertSerial"),
    NATIVE("GetCertSubject"),
    NATIVE("GetCertSubjectCN"),
    NATIVE("GetCsrForEncrypt"),
    NATIVE("GetCsrForSign"),
    NATIVE("GetErrorCode"),
    NATIVE("GetErrorMsg"),
    NATIVE("GetExportedPfxFileName"),
    NATIVE("GetExportedPfxFilePath"),
    NATIVE("GetIECertCommonName"),
    NATIVE("GetIECertCount"),
    NATIVE("GetIECertFinger"),
    NATIVE("GetIECertIssuer"),
    NATIVE("GetIECertNotAfter"),
    NATIVE("GetIECertNotBefore"),
    NATIVE("GetIECertSerial"),
    NATIVE("GetIECertSubject"),
    NATIVE("GetImportedPfxFileName"),
    NATIVE("GetImportedPfxFilePath"),
    NATIVE("GetMacAddress"),
    NATIVE("GetOSName"),
    NATIVE("GetSignerPfxFileName"),
    NATIVE("GetSignerPfxFilePath"),
    NATIVE("GetUserHomePath"),
    NATIVE("GetVersion"),
    NATIVE("Hash"),
    NATIVE("HashFile"),
    NATIVE("ImportPfxToIE"),
    NATIVE("PresetPasswdLengthRange"),
    NATIVE("QueryPfxInfo"),
    NATIVE("RegReadHKCU"),
    NATIVE("RegReadHKLM"),
    NATIVE("RegWriteHKCUInt"),
    NATIVE("RegWriteHKCUStr"),
    NATIVE("SelectSigner"),
    NATIVE("SelectSignerQRB"),
    NATIVE("SetDefaultPfxFileName"),
    NATIVE("SetProviderName"),
    NATIVE("SignPkcs1"),
    NATIVE("SignPkcs7"),
    NATIVE("SymDecrypt"),
    NATIVE("SymEncrypt"),
#undef NATIVE
};

// Without the environment variable the current directory is used, so a file x.dll becomes ./x.dll.
std::string libraryPath(const std::string& file) {
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  return std::string(dir ? dir : ".") + "/" + file;
}

// Takes ownership of the returned string, so a caller must not use or free it afterwards. The
// length comes from SysStringLen, not from a search for a terminator, so embedded zeros are kept.
std::string takeText(BSTR text) {
  EXPECT_NE(text, nullptr);
  // EXPECT_NE records the failure but does not stop, so null needs its own return. The marker also
  // differs from "", because SysStringLen gives 0 for null and would make null look like an empty
  // text.
  if (!text) return "<null>";
  const platform::UniqueBstr owner(text);
  return platform::toUtf8({text, SysStringLen(text)});
}

class LibraryTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  capicomp::test::TempDir home_;
  // Built from home_, so it must stay declared after it: members are constructed in order of
  // declaration and destroyed in reverse.
  capicomp::test::PrivateHome privateHome_{home_};
};

TEST_P(LibraryTest, ExportsOnlyTheFlatFunctions) {
  // With these options nm lists only dynamic symbols that the library itself defines, leaving out
  // those it imports.
  FILE* pipe = ::popen(("nm -D --defined-only " + libraryPath(GetParam().first)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string entry(line);
    // The newline kept by fgets must go, or no name would match. On a line of nothing but a
    // newline the search gives npos, and npos + 1 wraps to 0, which erases it all.
    entry.erase(entry.find_last_not_of("\n") + 1);
    // The name is what follows the last space: "0000000000001130 T GetErrorCode" gives
    // "GetErrorCode".
    names.insert(entry.substr(entry.rfind(' ') + 1));
  }
  // pclose hands back the exit status of the command, so a failure of nm is reported as such and
  // not only as a set of missing names.
  EXPECT_EQ(::pclose(pipe), 0);
  // Set equality works both ways: a lost export fails, and so does a helper symbol that became
  // visible by accident.
  EXPECT_EQ(names, kExports);
}

TEST_P(LibraryTest, AnswersThroughItsExports) {
  auto library = platform::SharedLibrary::open(libraryPath(GetParam().first));
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library.function<NumberExport>("GetErrorCode")(), 0);
  // This text depends on the build, while the one checked next is the same for both.
  EXPECT_EQ(takeText(library.function<TextExport>("GetErrorMsg")()), GetParam().second);
  EXPECT_EQ(takeText(library.function<TextExport>("GetCapiErrorMsg")()), "Success(0)");
  EXPECT_EQ(library.function<NumberExport>("GetCapiErrorCode")(), 0);
  // No signer chosen yet: empty texts (not null) and no key usage.
  EXPECT_EQ(takeText(library.function<TextExport>("GetCertSubject")()), "");
  EXPECT_EQ(takeText(library.function<TextExport>("GetCertB64")()), "");
  EXPECT_EQ(library.function<NumberExport>("GetCertKeyUsage")(), 0);
  // The decorated Win32 stdcall form (underscore, name, @ and argument bytes) must not resolve;
  // only the plain name is exported.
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
  // This function returns text and not a code, so failure shows as an empty string and the reason
  // has to be fetched with GetErrorCode.
  EXPECT_EQ(takeText(createPkcs10(nullptr, 1024, 1)), "");
  EXPECT_EQ(errorCode(), 5005);
  EXPECT_EQ(library.function<PairRequest>("CreatePKCS10Pair")(u"", 1024, 1), 5005);

  EXPECT_EQ(library.function<TextArgument>("SetProviderName")(
                u"Microsoft Enhanced Cryptographic Provider v1.0"),
            0);
  // The later checks compare against this request and feed it back, so the error code is asserted,
  // not merely expected, to be 0.
  const std::string csr = takeText(createPkcs10(u"Library User", 1024, 1));
  ASSERT_EQ(errorCode(), 0);
  EXPECT_FALSE(csr.empty());
  EXPECT_EQ(takeText(library.function<TextExport>("GetCsrForSign")()), csr);
  // CreatePKCS10 makes a single request, held as the signing one; the only pair call above failed,
  // so there is none for encryption.
  EXPECT_EQ(takeText(library.function<TextExport>("GetCsrForEncrypt")()), "");
  // A request is not a certificate.
  EXPECT_EQ(acceptPkcs7(platform::toUtf16(csr).c_str()), 5040);
}

TEST_P(LibraryTest, UtilitiesThroughTheExports) {
  auto library = platform::SharedLibrary::open(libraryPath(GetParam().first));
  ASSERT_TRUE(library) << library.error();
  // Comparing as std::string matters: == on two const char pointers would compare addresses.
  const bool second = std::string(GetParam().first) == "QrbVurmoATL.dll";
  EXPECT_EQ(takeText(library.function<TextExport>("GetDllVersion")()),
            second ? "4.2.1.76" : "4.2.3.30");
  EXPECT_FALSE(takeText(library.function<TextExport>("GetOSName")()).empty());
  // Shows that the library sees the fixture's home directory, which the registry and certificate
  // checks below should not share with the real user.
  EXPECT_EQ(takeText(library.function<TextExport>("GetUserHomePath")()), home_.path());

  using WriteInt = std::int32_t (*)(const char16_t*, std::int32_t);
  using Read = BSTR (*)(const char16_t*);
  using HashText = BSTR (*)(const char16_t*, std::int32_t);
  EXPECT_EQ(library.function<WriteInt>("RegWriteHKCUInt")(u"Software\\Test\\N", -1), 0);
  // The number comes back as signed decimal text, "-1" and not "4294967295".
  EXPECT_EQ(takeText(library.function<Read>("RegReadHKCU")(u"Software\\Test\\N")), "-1");
  EXPECT_EQ(takeText(library.function<Read>("RegReadHKCU")(nullptr)), "");
  EXPECT_EQ(library.function<NumberExport>("GetErrorCode")(), 5005);
  // This is the MD5 digest of the three bytes 61 62 63 in upper-case hex, so the UTF-16 argument
  // is hashed as narrow text, without zero bytes in between.
  EXPECT_EQ(takeText(library.function<HashText>("Hash")(u"abc", 0x11)),
            "900150983CD24FB0D6963F7D28E17F72");

  using Cipher = BSTR (*)(const char16_t*, const char16_t*, std::int32_t, std::int32_t);
  const char16_t* key = u"0123456789ABCDEFFEDCBA98765432100011223344556677";
  // The accented letter checks that text beyond ASCII survives the round trip: it enters as one
  // UTF-16 unit, 00E9, and comes back through takeText as the two UTF-8 bytes C3 A9.
  const std::string encrypted =
      takeText(library.function<Cipher>("SymEncrypt")(u"text \u00E9", key, 0, 0));
  // The temporary UTF-16 string lives until the end of the full expression, so its pointer stays
  // valid during the call.
  EXPECT_EQ(takeText(library.function<Cipher>("SymDecrypt")(platform::toUtf16(encrypted).c_str(),
                                                            key, 0, 0)),
            "text \xC3\xA9");
  // Another key's padding is not valid: the system's text keeps its line break.
  EXPECT_EQ(takeText(library.function<Cipher>("SymDecrypt")(
                platform::toUtf16(encrypted).c_str(), u"00112233445566778899AABBCCDDEEFF", 0, 0)),
            "");
  // Still the result of the failed decryption: both this code and the system message must be read
  // before another operation replaces them.
  EXPECT_EQ(library.function<NumberExport>("GetErrorCode")(), 9005);
  EXPECT_EQ(takeText(library.function<TextExport>("GetCapiErrorMsg")()),
            "The data is not valid.\r\n(0x80090005)");
  EXPECT_EQ(library.function<NumberExport>("GetIECertCount")(), 0);
}

// Each loaded copy of the library (the agent loads one per session) has its own component
// object: a failure in one leaves the other's last result alone.
TEST_P(LibraryTest, EachLoadedCopyKeepsItsOwnResult) {
  using TextArgument = std::int32_t (*)(const char16_t*);
  // Two real files are needed, because the dynamic loader returns the already loaded object when
  // the same file is opened again, and both handles would then share one state.
  const std::string first = home_.file("first.dll"), second = home_.file("second.dll");
  std::filesystem::copy_file(libraryPath(GetParam().first), first);
  std::filesystem::copy_file(libraryPath(GetParam().first), second);
  auto one = platform::SharedLibrary::open(first);
  auto other = platform::SharedLibrary::open(second);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(other) << other.error();

  EXPECT_EQ(one.function<TextArgument>("AcceptPKCS7")(u""), 5005);
  EXPECT_EQ(one.function<NumberExport>("GetErrorCode")(), 5005);
  // Read after the failure in the first copy; shared state would give 5005 here as well.
  EXPECT_EQ(other.function<NumberExport>("GetErrorCode")(), 0);
  EXPECT_EQ(takeText(other.function<TextExport>("GetErrorMsg")()), GetParam().second);
}

// Five tests times two builds make ten cases. Both builds are held to the same export list, and a
// further build needs its own pair here with its success text.
INSTANTIATE_TEST_SUITE_P(Builds, LibraryTest,
                         ::testing::Values(std::pair{"ZovaCapiATL.dll", "Success(0)"},
                                           std::pair{"QrbVurmoATL.dll", "成功(0)"}));

}  // namespace
