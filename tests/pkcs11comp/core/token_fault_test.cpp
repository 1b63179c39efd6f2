// The token layer against the fault-injection module, for answers SoftHSM2 cannot give.
// Certificates come from the provisioned token's files.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "component_fixture.h"
#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/state/diagnostics.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/host_availability.h"

namespace pkcs11comp {
namespace {

using namespace pkcs11comp::testing;
using token::GetCardStatus;
using token::Login;
using token::Logout;

// Initialised before main runs, so the private HOME is in place before the first SetUp calls
// provisionedToken(). GoogleTest owns the object and deletes it.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// The component's clock, moved on by hand past the rests it keeps.
std::chrono::steady_clock::duration g_clockAhead{};
std::chrono::steady_clock::time_point testClock() {
  return std::chrono::steady_clock::now() + g_clockAhead;
}

constexpr const char* kVariables[] = {
    "FAULT_P11_INIT_RV",       "FAULT_P11_LOGIN_RV",     "FAULT_P11_LOGOUT_RV",
    "FAULT_P11_SLOTS",         "FAULT_P11_CERTS",        "FAULT_P11_KEYS",
    "FAULT_P11_UNREADABLE",    "FAULT_P11_TOKEN_FLAGS",  "FAULT_P11_CARD_FILE",
    "FAULT_P11_INIT_DELAY_MS", "FAULT_P11_ONE_ATTRIBUTE"};

// NSS's software token, which refuses C_Initialize without its configuration arguments, and
// p11-kit's trust module, whose token lists the system's CA certificates.
constexpr char kNssSoftoken[] = "/usr/lib/x86_64-linux-gnu/libsoftokn3.so";
constexpr char kTrustModule[] = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";

class FaultModule : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = &provisionedToken();
    resetComponent(dir_.str());
    componentState().clock = testClock;
    setDiagnosticSink(
        [](void* lines, const char* line) {
          static_cast<std::vector<std::string>*>(lines)->push_back(line);
        },
        &logged_);
    for (const char* name : kVariables) unsetenv(name);
    setenv("FAULT_P11_TRACE", trace().c_str(), 1);
    setenv(token::kModuleListVariable, NUVAREL_FAULT_MODULE, 1);
    ASSERT_EQ(token::SetTokenType(2), 0) << GetErrorMsg();
  }
  void TearDown() override {
    setDiagnosticSink(nullptr, nullptr);
    resetComponent(dir_.str());
    for (const char* name : kVariables) unsetenv(name);
    unsetenv("FAULT_P11_TRACE");
  }
  std::string trace() const { return (dir_.path() / "trace").string(); }
  std::string calls() const {
    std::ifstream in(trace());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string cert(const char* name) const { return token_->file(std::string(name) + ".crt.der"); }
  std::size_t count(const std::string& call) const {
    const std::string trace = calls();
    std::size_t n = 0;
    for (auto at = trace.find(call + "\n"); at != std::string::npos;
         at = trace.find(call + "\n", at + 1))
      ++n;
    return n;
  }
  void useModules(const std::string& list) {
    setenv(token::kModuleListVariable, list.c_str(), 1);
    token::SetTokenType(2);
  }
  void putCard(const std::string& card) const { std::ofstream(cardFile()) << card; }
  void pullCard() const { std::filesystem::remove(cardFile()); }
  std::string cardFile() const { return (dir_.path() / "card").string(); }
  // The lines for the agent's log since the last call, joined.
  std::string takeLogged() {
    std::string lines;
    for (const auto& line : logged_) lines += line + "\n";
    logged_.clear();
    return lines;
  }

  const SoftToken* token_ = nullptr;
  std::vector<std::string> logged_;
  TempDir dir_;
};

TEST_F(FaultModule, AlreadyInitialisedModuleIsNotLoadable) {
  // 0x191 is CKR_CRYPTOKI_ALREADY_INITIALIZED. The message for it names neither the module nor the
  // reason, unlike the refusal in the next test.
  setenv("FAULT_P11_INIT_RV", "0x191", 1);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "create PKCS11_CTX_load Error!!(36866)");
  // A module this component did not initialise is not finalised by it either.
  EXPECT_EQ(calls().find("C_Finalize"), std::string::npos);
}

// The page gets the fixed text; the agent's log gets the module's path and return value.
TEST_F(FaultModule, RefusingModuleIsLoggedAndNotTriedAgainForAWhile) {
  setenv("FAULT_P11_INIT_RV", "0x5", 1);
  const std::string refusal =
      std::string(NUVAREL_FAULT_MODULE) + ": C_Initialize returned 0x00000005 (General Error)";
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(GetCardStatus(), 1);
    EXPECT_EQ(GetErrorMsg(), "create PKCS11_CTX_load Error!!(36866)");
    EXPECT_NE(takeLogged().find(refusal), std::string::npos) << poll;
  }
  EXPECT_EQ(count("C_Initialize"), 1u) << calls();
  // Another session (a fresh component) tries it once itself.
  resetComponent(dir_.str());
  useModules(NUVAREL_FAULT_MODULE);
  unsetenv("FAULT_P11_INIT_RV");
  EXPECT_EQ(GetCardStatus(), 0) << GetErrorMsg();
}

// A module that is slow to start and has no card rests a few seconds: a page that polls
// GetCardStatus does not wait for it every time, and still finds a card put in meanwhile
// without a new SetTokenType.
TEST_F(FaultModule, SlowModuleWithoutACardIsTriedAgainAfterAFewSeconds) {
  setenv("FAULT_P11_INIT_DELAY_MS", "1100", 1);
  setenv("FAULT_P11_CARD_FILE", cardFile().c_str(), 1);
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(GetCardStatus(), 1);
    EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  }
  EXPECT_EQ(count("C_Initialize"), 1u) << calls();
  EXPECT_NE(takeLogged().find(" ms to start and has no token"), std::string::npos);
  putCard("card 1");
  EXPECT_EQ(GetCardStatus(), 1);
  g_clockAhead += std::chrono::seconds(5);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(count("C_Initialize"), 2u) << calls();
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();

  // Pulled out again: the rest starts over, and a SetTokenType ends it at once.
  pullCard();
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(count("C_Initialize"), 3u) << calls();
  putCard("card 2");
  ASSERT_EQ(token::SetTokenType(2), 0);
  EXPECT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(count("C_Initialize"), 4u) << calls();
}

// When no module yields a token, the error says what the user can act on first.
TEST_F(FaultModule, WhatGetCardStatusReportsWhenNoModuleHasAToken) {
  const std::string fault = NUVAREL_FAULT_MODULE;
  struct Case {
    std::string modules;
    const char* initRv;
    const char* slots;
    std::string message;
    std::string logged;  // what the agent's log says of it
  } const cases[] = {
      {"missing-one.so,missing-two.so", "0", "", "no pkcs11 driver!!(36866)",
       "No missing-one.so Pkcs11 driver!"},
      {",missing.so", "0", "", "no pkcs11 driver!!(36866)", "an empty name in the module list"},
      {std::string(kNssSoftoken) + ",missing.so", "0", "", "create PKCS11_CTX_load Error!!(36866)",
       std::string(kNssSoftoken) + ": C_Initialize returned 0x00000007 (Invalid arguments)"},
      {std::string(kNssSoftoken) + "," + fault, "0", "-", "no token!!(36868)", ""},
      {fault + "," + kNssSoftoken + ",missing.so", "0x191", "",
       "create PKCS11_CTX_load Error!!(36866)", "held by another session"},
  };
  for (const auto& c : cases) {
    resetComponent(dir_.str());
    setenv("FAULT_P11_INIT_RV", c.initRv, 1);
    setenv("FAULT_P11_SLOTS", c.slots, 1);
    useModules(c.modules);
    takeLogged();
    EXPECT_EQ(GetCardStatus(), 1) << c.modules;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.modules;
    EXPECT_NE(takeLogged().find(c.logged), std::string::npos) << c.modules;
  }
}

TEST_F(FaultModule, NoModuleAtAllFromASearchedList) {
  unsetenv(token::kModuleListVariable);
  componentState() = ComponentState{};
  componentState().moduleList = "missing-one.so,missing-two.so";
  componentState().moduleListSearched = true;
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "no pkcs11 driver!!(36866)");
  EXPECT_NE(
      takeLogged().find("no PKCS#11 module found: install opensc and pcscd, or set pkcs11Modules"),
      std::string::npos);
}

// Tokens that need no login and hold no private key (a list of CA certificates) are no cards.
TEST_F(FaultModule, TokenWithoutLoginOrPrivateKeyIsSkipped) {
  // The first slot's token needs no login and has no key, so the second slot answers. Its number
  // "0001" comes back padded with blanks to 16 characters.
  setenv("FAULT_P11_SLOTS", "=Default Trust,CARD:0001", 1);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetGPKICardNo(), "0001            ");
  // With a private key on it, a token without login is one.
  setenv("FAULT_P11_KEYS", ("SIGN:" + cert("sign")).c_str(), 1);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  // Sixteen blanks prove that the first slot is now the current one: its entry carries no number,
  // while the second would have given "0001".
  EXPECT_EQ(GetGPKICardNo(), std::string(16, ' '));

  unsetenv("FAULT_P11_KEYS");
  unsetenv("FAULT_P11_SLOTS");
  useModules(kTrustModule);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  // Finding no card in the trust module does not end the search; the next module in the list is
  // tried.
  useModules(std::string(kTrustModule) + "," + NUVAREL_FAULT_MODULE);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetGPKICardNo(), "0001            ");
}

// The card pulled while logged in: the next calls answer for a token that is gone; once it is
// back (or another card is in), Login alone starts over on it with a new session.
TEST_F(FaultModule, CardPulledWhileLoggedInAndPutBack) {
  setenv("FAULT_P11_CARD_FILE", cardFile().c_str(), 1);
  setenv("FAULT_P11_CERTS", ("SIGN:" + cert("sign")).c_str(), 1);
  setenv("FAULT_P11_KEYS", ("SIGN:" + cert("sign")).c_str(), 1);
  putCard("card 1");
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  ASSERT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();

  pullCard();
  EXPECT_EQ(SelectCert(1), err::CertEnumerate);
  EXPECT_EQ(GetErrorMsg(), "SelectCert enumerate_certs Error!!(36899)");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Login("1234", std::nullopt), err::LoginFailed);
    EXPECT_EQ(GetErrorMsg(),
              "error:80005407:PKCS11 library:PKCS11_login:no token available(36870)");
  }
  EXPECT_EQ(SelectCert(1), err::NotInitialised);

  putCard("card 1, again");
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
  EXPECT_EQ(SelectCert(1), 0) << GetErrorMsg();
  // Pulled and put back between two calls: the old session answers for the old card.
  putCard("card 1, once more");
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
  EXPECT_EQ(SelectCert(1), 0) << GetErrorMsg();

  // Logout releases the module: Login waits for a GetCardStatus that finds the token.
  ASSERT_EQ(Logout(), 0) << GetErrorMsg();
  EXPECT_EQ(Login("1234", std::nullopt), err::NotInitialised);
  EXPECT_EQ(GetErrorMsg(), "no slot!!(36898)");
  pullCard();
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  EXPECT_EQ(Login("1234", std::nullopt), err::NotInitialised);
  putCard("card 2");
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
  EXPECT_EQ(SelectCert(1), 0) << GetErrorMsg();
}

// A module that answers quickly is asked again on the next poll, without a new SetTokenType;
// compare the slow module above, which is not.
TEST_F(FaultModule, CardInsertedAfterTheFirstLookIsFound) {
  setenv("FAULT_P11_CARD_FILE", cardFile().c_str(), 1);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  putCard("card 1");
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
}

TEST_F(FaultModule, NoTokenInAnySlot) {
  // A token that is not recognised counts as no token, not as an error; so does one that
  // was never initialised.
  setenv("FAULT_P11_SLOTS", "-,?,~", 1);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorCode(), err::NoToken);
  EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  // Unlike the entries before, "!" is a device error and ends the search: the good token behind it
  // is never reached. The code stays 36868, but the text is the error's own.
  setenv("FAULT_P11_SLOTS", "-,!,TOKEN:1", 1);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "error:80003030:PKCS11 library:PKCS11_check_token:Device error(36868)");
}

// The first token found sets the label, SAME, and the last slot with that label wins. AAAA and
// CCCC share it, so CCCC is current, and OTHER in between is passed over.
TEST_F(FaultModule, LaterSlotWithTheFirstLabelBecomesCurrent) {
  setenv("FAULT_P11_SLOTS", "-,SAME:AAAA,OTHER:BBBB,SAME:CCCC", 1);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(token::GetCardType(), 3);
  EXPECT_EQ(GetGPKICardNo(), "CCCC            ");
}

TEST_F(FaultModule, UninitialisedTokenBeforeTheCardIsSkipped) {
  setenv("FAULT_P11_SLOTS", "~,CARD:0001", 1);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetGPKICardNo(), "0001            ");
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
}

// The page gets the fixed texts; the agent's log gets the return value and the token's PIN
// counter flags (count low 0x10000, final try 0x20000, locked 0x40000; SO PIN locked 0x400000).
TEST_F(FaultModule, LoginAnswers) {
  struct Case {
    const char* loginRv;
    const char* tokenFlags;
    int code;
    const char* message;
    const char* logged;
  } const cases[] = {
      {"0xA0", "0", err::PinWrong, "PINCode Error!!(36897)",
       "PKCS11_login: 0x000000A0 (PIN incorrect)"},
      {"0xA4", "0", err::PinLocked, "PINCode Lock!!(36896)",
       "PKCS11_login: 0x000000A4 (PIN locked)"},
      {"0x100", "0", err::LoginFailed,
       "error:80005100:PKCS11 library:PKCS11_login:User already logged in(36870)",
       "0x00000100 (User already logged in)"},
      {"0x30", "0", err::LoginFailed,
       "error:80005030:PKCS11 library:PKCS11_login:Device error(36870)", "0x00000030"},
      {"0x80000123", "0", err::LoginFailed,
       "error:80005123:PKCS11 library:PKCS11_login:Vendor defined(36870)",
       "PKCS11_login: 0x80000123 (Vendor defined)"},
      {"0xA0", "0x10000", err::PinWrong, "PINCode Error!!(36897)",
       "(PIN incorrect); the token says PIN: wrong since last login"},
      {"0xA0", "0x30000", err::PinWrong, "PINCode Error!!(36897)",
       "the token says PIN: last try before lock"},
      {"0xA4", "0x40000", err::PinLocked, "PINCode Lock!!(36896)", "the token says PIN: locked"},
      {"0x30", "0x20000", err::LoginFailed,
       "error:80005030:PKCS11 library:PKCS11_login:Device error(36870)",
       "the token says PIN: last try before lock"},
      {"0xA0", "0x400000", err::PinWrong, "PINCode Error!!(36897)", "(PIN incorrect)\n"},
  };
  for (const auto& c : cases) {
    setenv("FAULT_P11_LOGIN_RV", c.loginRv, 1);
    setenv("FAULT_P11_TOKEN_FLAGS", c.tokenFlags, 1);
    ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
    takeLogged();
    EXPECT_EQ(Login("1234", std::nullopt), c.code) << c.loginRv << " " << c.tokenFlags;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.loginRv << " " << c.tokenFlags;
    const std::string logged = takeLogged();
    EXPECT_NE(logged.find(std::string("Login failed on ") + NUVAREL_FAULT_MODULE),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
}

// A missing and an empty PIN are both refused before a session is opened, so neither can use up
// one of the tries the token allows.
TEST_F(FaultModule, EmptyPinNeverReachesTheToken) {
  ASSERT_EQ(GetCardStatus(), 0);
  EXPECT_EQ(Login(std::nullopt, std::nullopt), err::PinWrong);
  EXPECT_EQ(Login("", std::nullopt), err::PinWrong);
  EXPECT_EQ(GetErrorMsg(), "MERO_ERR_Login_PINERROR(36897)");
  EXPECT_EQ(calls().find("C_OpenSession"), std::string::npos);
  EXPECT_EQ(calls().find("C_Login"), std::string::npos);
}

TEST_F(FaultModule, LoginAfterLoginLogsOutFirst) {
  ASSERT_EQ(GetCardStatus(), 0);
  ASSERT_EQ(Login("1234", std::nullopt), 0);
  ASSERT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
  // The three lines are adjacent, so the second login reuses the session without a newly traced
  // C_OpenSession in between.
  EXPECT_NE(calls().find("C_Login\nC_Logout\nC_Login\n"), std::string::npos) << calls();
}

TEST_F(FaultModule, FailedLogoutStillReleasesTheModule) {
  setenv("FAULT_P11_LOGOUT_RV", "0x30", 1);
  ASSERT_EQ(GetCardStatus(), 0);
  ASSERT_EQ(Login("1234", std::nullopt), 0);
  EXPECT_EQ(Logout(), err::LogoutFailed);
  EXPECT_EQ(GetErrorMsg(), "error:8000F030:PKCS11 library:PKCS11_logout:Device error(36871)");
  const std::string trace = calls();
  // A module in a module host is released with its host, without C_Finalize.
  const std::string release =
      token::moduleHostAvailable() ? "C_CloseAllSessions\n" : "C_CloseAllSessions\nC_Finalize\n";
  EXPECT_TRUE(trace.ends_with(release)) << trace;
  EXPECT_FALSE(token::hasCurrentSlot());
  EXPECT_EQ(Login("1234", std::nullopt), err::NotInitialised);
}

TEST_F(FaultModule, CertificateWithoutKeyOnTheTokenIsSkipped) {
  setenv("FAULT_P11_CERTS", ("SIGN:" + cert("sign") + ",ORPHAN:" + cert("orphan")).c_str(), 1);
  setenv("FAULT_P11_KEYS", ("ENC:" + cert("enc") + ",SIGN:" + cert("sign")).c_str(), 1);
  ASSERT_EQ(GetCardStatus(), 0);
  ASSERT_EQ(Login("1234", std::nullopt), 0);
  // orphan is the later signing certificate, but its key is not here.
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertSerial(), "008F01");

  // With just the ENC key left, neither certificate on the token has its key, so nothing
  // qualifies. GetCardStatus and Login follow because the test changes what the token holds.
  setenv("FAULT_P11_KEYS", ("ENC:" + cert("enc")).c_str(), 1);
  ASSERT_EQ(GetCardStatus(), 0);
  ASSERT_EQ(Login("1234", std::nullopt), 0);
  EXPECT_EQ(SelectCert(1), err::CertNotFound);
  EXPECT_EQ(GetErrorMsg(), "No Cert!!(28673)");
}

// Attributes are read several at once, or one at a time from a module that refuses that.
TEST_F(FaultModule, UnreadableAttributes) {
  setenv("FAULT_P11_CERTS", ("SIGN:" + cert("sign")).c_str(), 1);
  setenv("FAULT_P11_KEYS", ("SIGN:" + cert("sign")).c_str(), 1);
  struct Case {
    const char* attributes;
    int code;
    const char* message;
  } const cases[] = {
      {"", 0, "Success(0)"},
      {"0x80", err::CertEnumerate, "SelectCert enumerate_certs Error!!(36899)"},  // type
      {"0x120", err::CertNotFound, "No Cert!!(28673)"},                           // modulus
      {"0x3,0x102", 0, "Success(0)"},  // label and ID are not needed
  };
  for (const char* oneAttribute : {"", "1"}) {
    setenv("FAULT_P11_ONE_ATTRIBUTE", oneAttribute, 1);
    for (const auto& c : cases) {
      setenv("FAULT_P11_UNREADABLE", c.attributes, 1);
      ASSERT_EQ(GetCardStatus(), 0);
      ASSERT_EQ(Login("1234", std::nullopt), 0);
      EXPECT_EQ(SelectCert(1), c.code) << c.attributes << ", one at a time: " << oneAttribute;
      EXPECT_EQ(GetErrorMsg(), c.message) << c.attributes << ", one at a time: " << oneAttribute;
      if (c.code == 0) {
        EXPECT_EQ(GetSelectedCertSerial(), "008F01");
      }
    }
  }
}

TEST_F(FaultModule, LayerTextsInGenericFormWhenPfxLoginInitialisedFirst) {
  token::SetTokenType(1);
  // The login fails on the missing file but has initialised the crypto library by then, without
  // the token layer's texts. The later token login keeps that setup, so its error shows numbers:
  // 0x80 is lib 128, 005 is func 5 and 0x100 is reason 256.
  EXPECT_EQ(Login("x", (dir_.path() / "none.pfx").string()), err::PfxLoad);
  token::SetTokenType(2);
  setenv("FAULT_P11_LOGIN_RV", "0x100", 1);
  ASSERT_EQ(GetCardStatus(), 0);
  EXPECT_EQ(Login("1234", std::nullopt), err::LoginFailed);
  EXPECT_EQ(GetErrorMsg(), "error:80005100:lib(128):func(5):reason(256)(36870)");
}

TEST_F(FaultModule, SelectCertNeedsTheCryptoLibraryAndASlot) {
  EXPECT_EQ(SelectCert(1), err::NotInitialised);
  EXPECT_EQ(GetErrorMsg(), "No init crypto!!(36898)");
  // Satisfies the library check alone, so the second SelectCert gets as far as the slot check.
  token::initialiseCryptoLibrary(false);
  EXPECT_EQ(SelectCert(1), err::NotInitialised);
  EXPECT_EQ(GetErrorMsg(), "no slot!!(36898)");
  // The card number getter reports failure as an empty string, and the reason is found in the last
  // error.
  EXPECT_EQ(GetGPKICardNo(), "");
  EXPECT_EQ(GetErrorMsg(), "GetPKICardNo no slot!!(36915)");
}

TEST_F(FaultModule, GpkiUserDataOnlyOnHiCosAndWithTheLibrary) {
  // Family 3 (the fault module's name): nothing happens.
  linkModules(dir_, {{"ICCDFCDLL.dll", NUVAREL_GPKI_FIXTURE}});
  ASSERT_EQ(GetCardStatus(), 0);
  EXPECT_EQ(readGPKIUserData("1234", "S1"), 0);
  EXPECT_EQ(getGPKIUserData(), "");
  // A HiCOS card without the vendor library answers like a vendor failure.
  componentState().cardType = 1;
  std::filesystem::remove(dir_.path() / "ICCDFCDLL.dll");
  // The failure is visible in the return value only; the last error stays as it was.
  EXPECT_EQ(readGPKIUserData("1234", "S1"), kGpkiLibraryMissing);
  EXPECT_EQ(getGPKIUserData(), "");
  EXPECT_EQ(GetErrorMsg(), "Success(0)");
}

}  // namespace
}  // namespace pkcs11comp
