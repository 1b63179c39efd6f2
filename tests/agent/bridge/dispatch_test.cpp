// Function calls through the real dlopen path: every call shape, the argument conversions,
// result copying, the tables of each kind, decorated names, and calls on their sessions'
// threads with the busy rule, getters in place, and the threads' ends.

#include "bridge_test_support.h"

namespace agent::bridge_test {
namespace {

using Params = std::vector<std::optional<std::u16string>>;

class Dispatch : public ::testing::Test {
 public:
  std::string open(const std::string& name) {
    const BridgeAnswer answer = openAndWait(dir.table(), initRequest(name));
    EXPECT_EQ(answer.code, 0) << name << ": " << answer.text;
    return answer.text;
  }
  BridgeAnswer call(const std::string& token, std::string_view function,
                    const Params& params = {}) {
    return callAndWait(dir.table(), token.c_str(), execRequest(function, params));
  }

  AgentDirectory dir;
};

// Number results are the instance's call counter and the record is read back with
// GetErrorMsg; text results are the record itself.
TEST_F(Dispatch, EveryShapePassesItsArgumentsConverted) {
  dir.serve({{kComponent, kComponent}});
  const std::string token = open(kComponent);
  // The record shows what the library received. Numbers skip leading blanks, stop at the first
  // other character ("2x" gives 2, "abc" gives 0) and are held to the 32-bit limits. A missing
  // number becomes 0 and a missing text null. Surplus parameters are dropped: the last case passes
  // nine and seven arrive.
  const struct {
    const char* function;
    Params params;
    const char* record;
    bool textResult;
  } cases[] = {
      {"DeleteIECert", {u"2x"}, "DeleteIECert(2)", false},
      {"DeleteIECert", {u"abc"}, "DeleteIECert(0)", false},
      {"DeleteIECert", {u" \t-17"}, "DeleteIECert(-17)", false},
      {"DeleteIECert", {u"99999999999"}, "DeleteIECert(2147483647)", false},
      {"DeleteIECert", {u"-99999999999"}, "DeleteIECert(-2147483648)", false},
      {"DeleteIECert", {}, "DeleteIECert(0)", false},
      {"GetIECertSubject", {u"1"}, "GetIECertSubject(1)", true},
      {"SetProviderName", {u"Provider \u4E2D"}, "SetProviderName(Provider \u4E2D)", false},
      {"SetProviderName", {}, "SetProviderName(null)", false},
      {"RegReadHKCU", {u"Key"}, "RegReadHKCU(Key)", true},
      {"RegWriteHKCUStr", {u"a", std::nullopt}, "RegWriteHKCUStr(a,null)", false},
      {"RegWriteHKCUInt", {u"a", u"+5"}, "RegWriteHKCUInt(a,5)", false},
      {"SignPkcs7", {u"data", u"3"}, "SignPkcs7(data,3)", true},
      {"PresetPasswdLengthRange", {u"4", u"12"}, "PresetPasswdLengthRange(4,12)", false},
      {"SelectSigner", {u"f", u"1", u"2"}, "SelectSigner(f,1,2)", false},
      {"CreatePKCS10", {u"cn", u"2048", u"1"}, "CreatePKCS10(cn,2048,1)", true},
      {"CertEncryptPkcs7", {u"p", u"c", u"1", u"2"}, "CertEncryptPkcs7(p,c,1,2)", true},
      {"ImportPfxToIE", {u"a", u"b", u"c", u"4", u"5"}, "ImportPfxToIE(a,b,c,4,5)", false},
      {"ExportMobileFromPfx",
       {u"a", u"b", u"c", u"4", u"5"},
       "ExportMobileFromPfx(a,b,c,4,5)",
       true},
      {"ChangePfxPasswd", {u"a", u"b", u"c", u"d", u"5"}, "ChangePfxPasswd(a,b,c,d,5)", false},
      {"ChangePfxPasswdEx",
       {u"a", u"b", u"c", u"d", u"5", u"6"},
       "ChangePfxPasswdEx(a,b,c,d,5,6)",
       false},
      {"SelectSignerEx",
       {u"a", u"b", u"c", u"d", u"e", u"6", u"7"},
       "SelectSignerEx(a,b,c,d,e,6,7)",
       false},
      {"SelectSignerEx2",
       {u"a", u"b", u"c", u"4", u"e", u"6", u"7"},
       "SelectSignerEx2(a,b,c,4,e,6,7)",
       false},
      {"SelectSignerEx2",
       {std::nullopt, std::nullopt, u"c", std::nullopt, u"e", u"6", u"7", u"8", u"9"},
       "SelectSignerEx2(null,null,c,0,e,6,7)",
       false},
  };
  // All cases share one session, so this follows the library's own counter and their order
  // matters.
  int counter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const BridgeAnswer answer = call(token, c.function, c.params);
    EXPECT_EQ(answer.code, 0);
    // Counted for text results too, although the effect shows only in a later number result.
    ++counter;
    if (c.textResult) {
      EXPECT_EQ(answer.text, c.record);
    } else {
      EXPECT_EQ(answer.text, std::to_string(counter));
      // Reading the record must not raise the counter, or the next number result would be one too
      // high.
      EXPECT_EQ(call(token, "GetErrorMsg").text, c.record);
    }
  }
  EXPECT_EQ(call(token, "GetErrorCode").text, std::to_string(counter));
}

TEST_F(Dispatch, AnswersForNamesExportsAndResults) {
  // One built library is served under two names. Opened under the second it answers from another
  // function table, which is why Login is known there and SignPKCS7 is refused on the first.
  dir.serve({{kComponent, kComponent}, {kComponent, "FixturePkcs11.dll"}});
  const std::string capi = open(kComponent);
  const std::string pkcs11 = open("FixturePkcs11.dll");
  // Both failures have code -1 but differ in text: a name outside the table gets "Invalid Function
  // name", while a name in the table that the library does not export gets an empty answer.
  const struct {
    const char* name;
    const std::string& token;
    const char* function;
    Params params;
    BridgeAnswer answer;
  } cases[] = {
      {"a text with characters beyond ASCII", capi, "GetDllVersion", {}, {0, "fixture \u4E2D 1.0"}},
      {"a null text result", capi, "GetOSName", {}, {0, ""}},
      {"a function the library does not export", capi, "GetServerAuth", {}, {-1, ""}},
      {"a name outside the table", capi, "FixtureSetCallHook", {}, {-1, "Invalid Function name"}},
      {"the token component's spelling", capi, "SignPKCS7", {u"x"}, {-1, "Invalid Function name"}},
      {"names are case-sensitive", pkcs11, "login", {u"1234"}, {-1, "Invalid Function name"}},
      {"an export outside the table",
       pkcs11,
       "SignPKCS7UTF8",
       {u"x"},
       {-1, "Invalid Function name"}},
      {"a missing second text is null", pkcs11, "Login", {u"1234"}, {0, "1"}},
      {"the last error code", pkcs11, "GetErrorCode", {}, {0, "1"}},
      {"a number parameter with a tail", pkcs11, "SelectCert", {u"2x"}, {0, "2"}},
      {"the recorded call", pkcs11, "GetErrorMsg", {}, {0, "SelectCert(2)"}},
  };
  // The order matters on the pkcs11 session. Login is its first counted call and answers 1,
  // GetErrorCode repeats that 1, SelectCert then answers 2, and GetErrorMsg shows the SelectCert
  // call. The refused names in between do not count.
  for (const auto& c : cases) {
    const BridgeAnswer answer = call(c.token, c.function, c.params);
    EXPECT_EQ(answer.code, c.answer.code) << c.name;
    EXPECT_EQ(answer.text, c.answer.text) << c.name;
  }
  // Leaves another record first, so that "Login(1234,null)" below can only stem from the Login
  // that follows.
  EXPECT_EQ(call(pkcs11, "SelectCert", {u"1"}).code, 0);
  EXPECT_EQ(call(pkcs11, "Login", {u"1234"}).code, 0);
  EXPECT_EQ(call(pkcs11, "GetErrorMsg").text, "Login(1234,null)");
}

TEST_F(Dispatch, LogsTheCallWithoutValues) {
  dir.serve({{kComponent, kComponent}});
  const std::string token = open(kComponent);
  call(token, "SignPkcs7", {u"secret", u"3"});
  call(token, "DeleteIECert", {std::nullopt, u"9"});
  call(token, "Nope");
  // A parameter is logged by its length, in decimal and hexadecimal: "secret" gives 6 and "3"
  // gives 1. A null one has no line, yet the next keeps its position as Param2, and it is logged
  // even though DeleteIECert takes one argument.
  const std::vector<std::string> expected = {
      " - execute Function = SignPkcs7",
      " - param Param1 = 6(0x00000006)",
      " - param Param2 = 1(0x00000001)",
      " - Result = SignPkcs7(secret,3)",  // the fixture echoes its arguments
      " - execute Function = DeleteIECert",
      " - param Param2 = 1(0x00000001)",
      " - Result = 2",
      " - execute Function = Nope",
      " - Result = Invalid Function name",
  };
  std::vector<std::string> entries = logEntries(dir.log());
  // Opening the session writes entries as well, so all but the last ones, as many as are expected,
  // are dropped.
  entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_EQ(entries, expected);
  for (const auto& entry : logEntries(dir.log())) {
    // Result lines are exempt because this fixture returns its arguments as its result. All other
    // entries, those from the opening included, must be free of the value.
    if (entry.starts_with(" - Result")) continue;
    EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
  }
}

TEST_F(Dispatch, CardLibrariesHaveTheirOwnTable) {
  dir.serve({{kCard, kCard}, {kAtm, kAtm}});
  for (const char* library : {kCard, kAtm}) {
    SCOPED_TRACE(library);
    const std::string token = open(library);
    // The steps build on each other within one session: the serial number is empty until ReadSN
    // has run, GetErrorMsg explains the VerifyPin just before it, and GetTAC returns what
    // GenerateTAC made.
    const struct {
      const char* function;
      Params params;
      BridgeAnswer answer;
    } steps[] = {
        {"GetErrorCode", {}, {-1, "Invalid Function name"}},
        {"GetSN", {}, {0, ""}},
        {"ReadSN", {}, {0, "0"}},
        {"GetSN", {}, {0, "SN-0001"}},
        {"VerifyPin", {}, {0, "1"}},
        {"GetErrorMsg", {}, {0, "no PIN given"}},
        {"VerifyPin", {u"0000"}, {0, "1"}},
        {"VerifyPin", {u"1234"}, {0, "0"}},
        {"GenerateTAC", {u"42"}, {0, "0"}},
        {"GetTAC", {}, {0, "TAC:42"}},
        {"GetAtmDllVersion", {}, {0, "1.0.0"}},
    };
    for (const auto& s : steps) {
      const BridgeAnswer answer = call(token, s.function, s.params);
      EXPECT_EQ(answer.code, s.answer.code) << s.function;
      EXPECT_EQ(answer.text, s.answer.text) << s.function;
    }
  }
}

// ELF linkers refuse an "@" in a defined name, but the dynamic loader finds one that is there:
// the fixture's only export is the decorated "_Hash@8".
TEST_F(Dispatch, ALibraryExportingOnlyTheDecoratedNameIsCalled) {
  dir.serve({{kDecorated, kDecorated}});
  const std::string token = open(kDecorated);
  ASSERT_EQ(dir.table().sessions().back()->kind, ComponentKind::Pkcs11);
  EXPECT_EQ(platform::SharedLibrary::open(builtLibrary(kDecorated)).symbol("Hash"), nullptr);
  const BridgeAnswer answer = call(token, "Hash", {u"abcd", u"7"});
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.text, "7004");
  EXPECT_EQ(call(token, "HashFile", {u"abcd", u"7"}).code, -1)
      << "no such export, decorated or not";
}

// A call that stays inside its library (a page's file chooser, a card that never answers)
// holds only its own session: another token session searches for its card, a certificate
// component session answers, and the held session itself answers busy at once.
TEST_F(Dispatch, ALongCallHoldsOnlyItsOwnSession) {
  constexpr char kToken[] = "NuvarelFixturePkcs11.dll";
  dir.serve({{kComponent, kComponent}, {kComponent, kToken}});
  const std::string slow = open(kToken);
  const std::string token = open(kToken);
  const std::string capi = open(kComponent);
  HeldFifo held(dir.path() / "held");
  std::optional<BridgeAnswer> outer;
  dir.table().executeComponentFunction(slow.c_str(),
                                       execRequest("SignPKCS7ByFile", {held.path().u16string()}),
                                       [&outer](const BridgeAnswer& answer) { outer = answer; });

  EXPECT_EQ(call(token, "GetCardStatus").text, "0") << "answered meanwhile";
  EXPECT_EQ(call(capi, "GetDllVersion").text, "fixture \u4E2D 1.0");
  const BridgeAnswer same = call(slow, "GetErrorCode");
  EXPECT_EQ(same.code, -1);
  EXPECT_EQ(same.text, "Component busy, try again later");
  EXPECT_TRUE(logged(dir.log(), " ERROR - Component busy, try again later"));
  EXPECT_FALSE(outer);

  held.release("signed");
  while (!outer) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(outer->code, 0);
  EXPECT_EQ(call(slow, "GetErrorMsg").text, "SignPKCS7ByFile(" + held.path().string() + ")");
}

// A getter of an idle session is answered before the request returns, with what the session's
// thread left, and needs no thread; any other call is answered from the loop once its thread
// is done.
TEST_F(Dispatch, AGetterIsAnsweredInPlaceWithWhatTheThreadLeft) {
  dir.table().setIdleThreadTime(std::chrono::milliseconds(0));
  dir.serve({{kComponent, kComponent}});
  const std::string token = open(kComponent);
  const SessionWorker& worker = *dir.table().sessions().back()->worker;
  std::optional<BridgeAnswer> answer;
  const auto sink = [&answer](const BridgeAnswer& given) { answer = given; };
  dir.table().executeComponentFunction(token.c_str(), execRequest("DeleteIECert", {u"4"}), sink);
  EXPECT_FALSE(answer) << "made on the session's thread";
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  while (worker.hasThread()) std::this_thread::yield();

  answer.reset();
  dir.table().executeComponentFunction(token.c_str(), execRequest("GetErrorMsg"), sink);
  ASSERT_TRUE(answer) << "made in place";
  EXPECT_EQ(answer->text, "DeleteIECert(4)");
  EXPECT_FALSE(worker.hasThread());
  EXPECT_TRUE(logged(dir.log(), " - Result = DeleteIECert(4)"));
}

// A card search may start a module host, which lives as long as the thread that started it:
// the session keeps its thread from the search until its Logout lets the module go.
TEST_F(Dispatch, ATokenSessionKeepsItsThreadFromACardSearchToItsLogout) {
  constexpr char kToken[] = "NuvarelFixturePkcs11.dll";
  dir.table().setIdleThreadTime(std::chrono::milliseconds(0));
  dir.serve({{kComponent, kToken}});
  const std::string token = open(kToken);
  const SessionWorker& worker = *dir.table().sessions().back()->worker;
  while (worker.hasThread()) std::this_thread::yield();
  ASSERT_EQ(call(token, "GetCardStatus").text, "0");
  for (int turn = 0; turn < 1000; ++turn) std::this_thread::yield();
  EXPECT_TRUE(worker.hasThread());
  EXPECT_EQ(call(token, "SelectCert", {u"1"}).code, 0);
  EXPECT_TRUE(worker.hasThread());

  EXPECT_EQ(call(token, "Logout").code, 0);
  while (worker.hasThread()) std::this_thread::yield();
  EXPECT_EQ(call(token, "SelectCert", {u"2"}).code, 0) << "a new thread serves the next call";
}

// The component's own lines (its SetDiagnosticSink export), written from any of its threads,
// reach the agent's log under the library's name and the session's token.
TEST_F(Dispatch, TheComponentsLinesReachTheLogUnderItsSession) {
  dir.serve({{kComponent, kComponent}});
  const std::string token = open(kComponent);
  EXPECT_EQ(call(token, "SetProviderName", {u"say:module says hello"}).code, 0);
  EXPECT_TRUE(logged(
      dir.log(), std::string(" - ") + kComponent + " Pavonet(" + token + ") = module says hello"));
}

}  // namespace
}  // namespace agent::bridge_test
