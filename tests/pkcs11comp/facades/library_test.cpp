// ZovaPkcs11ATX.dll as the agent meets it: loaded with dlopen from the agent directory,
// called through its flat exports only.

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/bstr.h"
#include "platform/ossl.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "tests/pkcs11comp/facades/component_library.h"

namespace facades_test {
namespace {

// Component finds these names by plain text lookup and picks the C signature at the call site, so
// a wrong name shows up only when a test runs. The exports test compares them as a set: order does
// not matter, but an export added to or dropped from the library must be changed here as well.
constexpr const char* kFlatExports[] = {"SetTokenType",
                                        "GetCardType",
                                        "GetCardStatus",
                                        "Login",
                                        "Logout",
                                        "SelectCert",
                                        "GetCertFinger",
                                        "GetSelectedCertB64",
                                        "GetSelectedCertSerial",
                                        "GetSelectedCertSubject",
                                        "GetSelectedCertIssuer",
                                        "GetSelectedCertNotBefore",
                                        "GetSelectedCertNotAfter",
                                        "GetHiCertType",
                                        "GetHiCertTailCitizenID",
                                        "GetHiCertUniformOrganizationID",
                                        "GetCardPriSec",
                                        "SignPKCS7",
                                        "SignPKCS7UTF8",
                                        "SignPKCS7ByFile",
                                        "GetPKCS7Data",
                                        "GetGPKICardNo",
                                        "readGPKIUserData",
                                        "getGPKIUserData",
                                        "VerifyPKCS7",
                                        "GetVerifiedContent",
                                        "GetVerifiedCertB64",
                                        "GetVerifiedCertSerial",
                                        "GetVerifiedCertSubject",
                                        "GetVerifiedCertIssuer",
                                        "GetVerifiedCertNotBefore",
                                        "GetVerifiedCertNotAfter",
                                        "CertEncrypt",
                                        "GetCertEncryptedData",
                                        "Hash",
                                        "HashFile",
                                        "GetHashedData",
                                        "SymEncrypt",
                                        "SymDecrypt",
                                        "GetSymEncryptedData",
                                        "GetSymDecryptedData",
                                        "GetErrorCode",
                                        "GetErrorMsg",
                                        "GetDLLVersion",
                                        "SignPKCS7ByBigFile",
                                        "SignPKCS1",
                                        "GetPKCS1Data",
                                        "GetServerAuth",
                                        "VerifyServerResponse"};

// The names are bare; the exports test adds the JNI prefix. The list is close to the flat one but
// not equal to it: it has GetVersion where the flat list has GetDLLVersion, and it lacks
// SignPKCS7UTF8, GetServerAuth and VerifyServerResponse. Neither list can therefore be generated
// from the other.
constexpr const char* kJavaNatives[] = {"GetErrorCode",
                                        "GetErrorMsg",
                                        "GetVersion",
                                        "SetTokenType",
                                        "GetCardType",
                                        "GetCardStatus",
                                        "Login",
                                        "Logout",
                                        "GetGPKICardNo",
                                        "readGPKIUserData",
                                        "getGPKIUserData",
                                        "Hash",
                                        "HashFile",
                                        "GetHashedData",
                                        "SignPKCS7",
                                        "SignPKCS7ByFile",
                                        "SignPKCS7ByBigFile",
                                        "GetPKCS7Data",
                                        "VerifyPKCS7",
                                        "GetVerifiedContent",
                                        "GetVerifiedCertB64",
                                        "GetVerifiedCertSerial",
                                        "GetVerifiedCertSubject",
                                        "GetVerifiedCertIssuer",
                                        "GetVerifiedCertNotBefore",
                                        "GetVerifiedCertNotAfter",
                                        "SignPKCS1",
                                        "GetPKCS1Data",
                                        "SelectCert",
                                        "GetCertFinger",
                                        "GetSelectedCertB64",
                                        "GetSelectedCertSerial",
                                        "GetSelectedCertSubject",
                                        "GetSelectedCertIssuer",
                                        "GetSelectedCertNotBefore",
                                        "GetSelectedCertNotAfter",
                                        "GetHiCertType",
                                        "GetHiCertUniformOrganizationID",
                                        "GetHiCertTailCitizenID",
                                        "GetCardPriSec",
                                        "CertEncrypt",
                                        "GetCertEncryptedData",
                                        "SymEncrypt",
                                        "GetSymEncryptedData",
                                        "SymDecrypt",
                                        "GetSymDecryptedData"};

// Reads the dynamic symbol table with nm instead of loading the library, so it also sees symbols
// nobody asks for. A helper function that becomes visible by accident fails the test just as a
// missing export does.
TEST(FacadeLibrary, ExportsExactlyTheFlatOperationsAndTheJavaNatives) {
  std::set<std::string> expected(std::begin(kFlatExports), std::end(kFlatExports));
  // The agent's own calls: a question for its log, its log's sink, its module call deadline.
  expected.insert({"NuvarelTokenInUse", "NuvarelAvoidTokens", "SetDiagnosticSink",
                   "SetModuleCallSeconds"});
  for (const char* name : kJavaNatives) {
    // JNI looks a native method up by its package, class and method names joined by underscores
    // after "Java_", so the prefix is part of the contract with the Java class and must change
    // when that class is renamed or moved.
    expected.insert(std::string("Java_com_mero_ZovaPkcs11AtxApplet_") + name);
  }
  bool ok = false;
  // Without --defined-only the listing would also hold the symbols the library imports from
  // others, and the comparison could not succeed.
  std::istringstream listing(run("nm -D --defined-only '" + libraryPath() + "'", &ok));
  // Stops here when nm fails or the library is not found; otherwise an empty listing would be
  // reported as every export missing.
  ASSERT_TRUE(ok);
  std::set<std::string> exported;
  for (std::string line; std::getline(listing, line);) {
    // An nm line has the form "address type name", so the text after the last space is the symbol:
    // "0000000000012340 T Login" gives "Login".
    exported.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(exported, expected);
}

// Null and empty text lead to the same error code for SignPKCS7, 28672, so the return value cannot
// tell them apart. The test therefore compares the whole message: "no signdata" for null, "no
// signdataSize" for empty.
TEST(FacadeLibrary, NullTextIsAMissingArgumentAndEmptyTextIsNot) {
  Component component;
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer in
  // the table; the component has to come in as the parameter.
  const struct {
    const char* what;
    std::int32_t (*call)(Component&);
    const char* message;
  } cases[] = {
      {"null data", [](Component& c) { return c.number("SignPKCS7", nullptr); },
       "no signdata!!(28672)"},
      {"empty data", [](Component& c) { return c.number("SignPKCS7", u""); },
       "no signdataSize!!(28672)"},
      {"null PFX password", [](Component& c) { return c.number("Login", nullptr, u"/x.pfx"); },
       "PKCS12 PWD is NULL Error!(32869)"},
      {"empty PFX password, null path",
       [](Component& c) { return c.number("Login", u"", nullptr); },
       "PKCS12 File Path Error!(32868)"},
  };
  // Type 1 is the PFX mode that openPfx also selects; in it the second argument of Login is the
  // path of the PFX file.
  component.number("SetTokenType", 1);
  component.number("Login", u"", u"/nonexistent.pfx");  // initialises the crypto library
  // All cases share one component, so the message is read straight after its own call, before the
  // next case can replace it.
  for (const auto& c : cases) {
    EXPECT_NE(c.call(component), 0) << c.what;
    EXPECT_EQ(component.narrow("GetErrorMsg"), c.message) << c.what;
  }
}

TEST(FacadeLibrary, EmptyResultsAreEmptyStringsAndServerCallsChangeNothingElse) {
  Component component;
  // Asked of a fresh component, before any token type, login or signature. text() reports a null
  // result as a failure, so these lines require a real BSTR of length zero and not just "nothing".
  EXPECT_EQ(component.text("GetPKCS7Data"), u"");
  EXPECT_EQ(component.text("GetServerAuth"), u"");
  EXPECT_EQ(component.narrow("GetDLLVersion"), "4.2.3.30");

  component.number("SetTokenType", 1);
  // A password with a null path fails on purpose. The error it leaves is needed: without it the
  // checks for code 0 below would hold even if VerifyServerResponse never touched the error state.
  ASSERT_NE(component.number("Login", u"x", nullptr), 0);
  ASSERT_NE(component.number("GetErrorCode"), 0);
  // Returns 0 for arbitrary text and replaces the earlier login error with success, as the next
  // two checks show.
  EXPECT_EQ(component.number("VerifyServerResponse", u"any response"), 0);
  EXPECT_EQ(component.number("GetErrorCode"), 0);
  EXPECT_EQ(component.narrow("GetErrorMsg"), "Success(0)");
}

TEST(FacadeLibrary, PfxSignerRoundTripKeepsChineseNamesAndSignsUtf16OrUtf8Bytes) {
  const SignerFolder folder;
  Component component;
  component.openPfx(folder);
  // The fixture's certificate carries the same name as subject and issuer, so one constant serves
  // both checks. They compare UTF-16 text, so a name damaged on the way through a narrow encoding
  // would differ.
  EXPECT_EQ(component.text("GetSelectedCertSubject"), kSubject);
  EXPECT_EQ(component.text("GetSelectedCertIssuer"), kSubject);

  // SignPKCS7 signs the UTF-16LE bytes of its text: "A" is the unit 0x0041, so the signed content
  // is the two bytes 41 00.
  ASSERT_EQ(component.number("SignPKCS7", u"A"), 0) << component.narrow("GetErrorMsg");
  const std::string utf16Signature = component.narrow("GetPKCS7Data");
  // The explicit length 2 matters: built from the literal alone, the string would end at the zero
  // byte and hold only "A".
  EXPECT_EQ(verifiedContentByOpenssl(folder, utf16Signature), std::string("A\0", 2));

  // The same text through the UTF-8 export gives the single byte 41. The result comes from the
  // same getter, GetPKCS7Data, so the first signature had to be copied out before this call.
  ASSERT_EQ(component.number("SignPKCS7UTF8", u"A"), 0) << component.narrow("GetErrorMsg");
  EXPECT_EQ(verifiedContentByOpenssl(folder, component.narrow("GetPKCS7Data")), "A");

  // Verifies the earlier UTF-16 signature, not the one made last. The converted text is kept in a
  // variable because c_str() must stay valid during the call.
  const auto signature16 = platform::toUtf16(utf16Signature);
  ASSERT_EQ(component.number("VerifyPKCS7", signature16.c_str()), 0)
      << component.narrow("GetErrorMsg");
  // The content comes back as Base64 of the signed bytes. Had the UTF-8 signature been passed
  // instead, the single byte 41 would read "QQ==".
  EXPECT_EQ(component.narrow("GetVerifiedContent"), "QQA=");  // Base64 of 41 00
  EXPECT_EQ(component.text("GetVerifiedCertSubject"), kSubject);
  // The certificate taken from the signature must be the very one selected for signing, not merely
  // one with the same subject.
  EXPECT_EQ(component.text("GetVerifiedCertB64"), component.text("GetSelectedCertB64"));
}

TEST(FacadeLibrary, FilePathsReachTheOperationWithTheirCharacters) {
  const SignerFolder folder;
  // The name mixes Chinese characters with a space, so a path that is narrowed, cut or split
  // anywhere on its way to the operation no longer finds the file.
  const auto file = folder.root() / "\xe5\x90\x88\xe7\xb4\x84 contract.txt";
  // The stream is a temporary: it is closed, and its content written out, at the end of this
  // statement, before the library opens the file.
  std::ofstream(file) << "contract text";
  const auto path16 = platform::toUtf16(file.string());
  Component component;
  component.openPfx(folder);

  ASSERT_EQ(component.number("SignPKCS7ByFile", path16.c_str()), 0)
      << component.narrow("GetErrorMsg");
  // The file's bytes are signed as they are, with no conversion to UTF-16 as for text passed to
  // SignPKCS7.
  EXPECT_EQ(verifiedContentByOpenssl(folder, component.narrow("GetPKCS7Data")), "contract text");

  ASSERT_EQ(component.number("SignPKCS7ByBigFile", path16.c_str()), 0)
      << component.narrow("GetErrorMsg");
  // SignPKCS7ByBigFile makes a detached signature, which does not hold the content, so openssl is
  // given the original file to check it against.
  EXPECT_EQ(verifiedContentByOpenssl(folder, component.narrow("GetPKCS7Data"), file.string()),
            "contract text");

  // The literal 0 is an exact match for the integer overload of number(), so it is passed as a
  // number and not as a null text pointer. The comparison below shows that 0 selects SHA-1.
  ASSERT_EQ(component.number("HashFile", path16.c_str(), 0), 0) << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.narrow("GetHashedData"),
            run("openssl dgst -sha1 -binary '" + file.string() + "' | openssl base64 -A"));
}

// Without a display no chooser can open: an empty path fails at once as a missing file.
TEST(FacadeLibrary, EmptyPathWithoutADisplayFailsWithoutADialog) {
  const SignerFolder folder;
  // Values are copied into strings because the pointer from getenv need not survive the unsetenv
  // that follows. A variable that was not set is not recorded, so it stays unset afterwards.
  std::vector<std::pair<const char*, std::string>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    unsetenv(name);
  }
  {
    // The inner block ends the component's life, and unloads the library, before the display
    // variables come back.
    Component component;
    component.openPfx(folder);
    EXPECT_EQ(component.number("HashFile", u"", 0), 8002);
    EXPECT_EQ(component.narrow("GetErrorMsg"), "No File Err!(8002)");
    EXPECT_EQ(component.number("SignPKCS7ByFile", u""), 8002);
  }
  // The checks above use EXPECT so that this line is always reached; an ASSERT that returned early
  // would leave later tests in the same process without their display.
  for (const auto& [name, value] : saved) setenv(name, value.c_str(), 1);
}

// The texts a page compares are exactly the fixed ones; what is behind them (the module's
// path, its return value, the token's PIN counter) goes to the host's log.
TEST(FacadeLibrary, TokenTextsAreExactAndTheirDetailGoesToTheLog) {
  // Declared outside the block so that the token outlives the component that has it open.
  const TokenFolder token;
  {
    Component component;
    component.keepLog();
    ASSERT_EQ(component.number("SetTokenType", 2), 0) << component.narrow("GetErrorMsg");
    ASSERT_EQ(component.number("GetCardStatus"), 0) << component.narrow("GetErrorMsg");
    // Throws away the lines written while the token was opened, so that the text examined below
    // comes from the failed login alone.
    component.logged();
    // In token mode the first argument is the PIN and the path is null. "0000" is a wrong PIN for
    // this token.
    EXPECT_EQ(component.number("Login", u"0000", nullptr), 36897);
    EXPECT_EQ(component.narrow("GetErrorMsg"), "PINCode Error!!(36897)");
    const std::string logged = component.logged();
    EXPECT_NE(logged.find("Login failed on "), std::string::npos) << logged;
    EXPECT_NE(logged.find("libsofthsm2.so, slot "), std::string::npos) << logged;
    EXPECT_NE(logged.find("PKCS11_login: 0x000000A0 (PIN incorrect); the token says PIN: wrong "
                          "since last login"),
              std::string::npos)
        << logged;
    EXPECT_EQ(component.number("Logout"), 0);
  }
  const std::string fault = NUVAREL_FAULT_MODULE;
  // Each case gives the modules to look for, the faults to inject, the three return values in call
  // order, the message and a part of the log. The message is the one left by Login when cardStatus
  // is 0, and otherwise the one left by GetCardStatus.
  struct Case {
    const char* name;
    std::string modules;
    std::vector<std::pair<const char*, const char*>> faults;
    int setTokenType, cardStatus, login;
    std::string message;
    std::string logged;
  } const cases[] = {
      {"locked PIN",
       fault,
       {{"FAULT_P11_LOGIN_RV", "0xA4"}, {"FAULT_P11_TOKEN_FLAGS", "0x40000"}},
       0,
       0,
       36896,
       "PINCode Lock!!(36896)",
       "PKCS11_login: 0x000000A4 (PIN locked); the token says PIN: locked"},
      {"refused module",
       fault,
       {{"FAULT_P11_INIT_RV", "0x7"}},
       0,
       1,
       36898,
       "create PKCS11_CTX_load Error!!(36866)",
       fault + ": C_Initialize returned 0x00000007 (Invalid arguments)"},
      {"no module",
       "/nonexistent/vendor-pkcs11.so",
       {},
       8001,
       1,
       36898,
       "no pkcs11 driver!!(36866)",
       "No /nonexistent/vendor-pkcs11.so Pkcs11 driver!"},
  };
  for (const auto& c : cases) {
    // The module list and the faults are in place before the component exists, so the library sees
    // them from its first call. The new component for each case keeps a module or error of one
    // case out of the next.
    setenv("NUVAREL_PKCS11_MODULES", c.modules.c_str(), 1);
    for (const auto& [variable, value] : c.faults) setenv(variable, value, 1);
    Component component;
    component.keepLog();
    EXPECT_EQ(component.number("SetTokenType", 2), c.setTokenType) << c.name;
    EXPECT_EQ(component.number("GetCardStatus"), c.cardStatus) << c.name;
    // Kept now because Login sets a message of its own. In the "refused module" case GetCardStatus
    // leaves code 36866, while the Login after it returns 36898.
    const std::string cardStatusMessage = component.narrow("GetErrorMsg");
    EXPECT_EQ(component.number("Login", u"1234", nullptr), c.login) << c.name;
    EXPECT_EQ(c.cardStatus == 0 ? component.narrow("GetErrorMsg") : cardStatusMessage, c.message)
        << c.name;
    const std::string logged = component.logged();
    EXPECT_NE(logged.find(c.logged), std::string::npos) << c.name << "\n" << logged;
    // A fault left set would spill over: the locked PIN's login result would still be in force
    // when the next case runs.
    for (const auto& [variable, value] : c.faults) unsetenv(variable);
  }
}

// A session's copy of the library is unloaded while the program that loaded it goes on
// using OpenSSL: nothing of the unloaded copy may stay behind in OpenSSL's tables.
TEST(FacadeLibrary, TokenSessionUnloadsCleanlyWhileTheHostKeepsUsingOpenssl) {
  const TokenFolder token;
  {
    // Leaving this block unloads the library while the test program goes on, which is the
    // situation under test. The session inside goes through login, certificate selection and
    // signing, so OpenSSL is really used with the token's key before the unload.
    Component component;
    component.number("SetTokenType", 2);
    ASSERT_EQ(component.number("GetCardStatus"), 0) << component.narrow("GetErrorMsg");
    ASSERT_EQ(component.number("Login", TokenFolder::kPin16, nullptr), 0)
        << component.narrow("GetErrorMsg");
    ASSERT_EQ(component.number("SelectCert", 1), 0) << component.narrow("GetErrorMsg");
    // The second of the certificate's three subject directory attributes, under both names.
    EXPECT_EQ(component.text("GetHiCertTailCitizenID"), u"6789");
    EXPECT_EQ(component.text("GetCardPriSec"), u"6789");
    ASSERT_EQ(component.number("SignPKCS7", u"on the token"), 0) << component.narrow("GetErrorMsg");
    EXPECT_EQ(component.number("Logout"), 0);
  }
  // Creating and freeing an RSA object makes OpenSSL run the callbacks registered for that type in
  // this process. One pointing into unloaded code would crash the program here, so reaching the
  // end is the check.
  ossl::Ptr<RSA> key(RSA_new());
  ASSERT_TRUE(key);
  key.reset();  // would call into the unloaded library if it had left a callback behind
}

}  // namespace
}  // namespace facades_test
