// The token layer against the fault-injection module, for answers SoftHSM2 cannot give.
// Certificates come from the provisioned token's files.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "component_fixture.h"
#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/host_availability.h"

namespace pkcs11comp {
namespace {

using namespace pkcs11comp::testing;
using token::GetCardStatus;
using token::Login;
using token::Logout;

const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

constexpr const char* kVariables[] = {"FAULT_P11_INIT_RV",    "FAULT_P11_LOGIN_RV",
                                      "FAULT_P11_LOGOUT_RV",  "FAULT_P11_SLOTS",
                                      "FAULT_P11_CERTS",      "FAULT_P11_KEYS",
                                      "FAULT_P11_UNREADABLE", "FAULT_P11_TOKEN_FLAGS",
                                      "FAULT_P11_CARD_FILE",  "FAULT_P11_INIT_DELAY_MS"};

// NSS's software token, which refuses C_Initialize without its configuration arguments, and
// p11-kit's trust module, whose token lists the system's CA certificates.
constexpr char kNssSoftoken[] = "/usr/lib/x86_64-linux-gnu/libsoftokn3.so";
constexpr char kTrustModule[] = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";

class FaultModule : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = &provisionedToken();
    resetComponent(dir_.str());
    for (const char* name : kVariables) unsetenv(name);
    setenv("FAULT_P11_TRACE", trace().c_str(), 1);
    setenv(token::kModuleListVariable, NUVAREL_FAULT_MODULE, 1);
    ASSERT_EQ(token::SetTokenType(2), 0) << GetErrorMsg();
  }
  void TearDown() override {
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

  const SoftToken* token_ = nullptr;
  TempDir dir_;
};

TEST_F(FaultModule, AlreadyInitialisedModuleIsNotLoadable) {
  setenv("FAULT_P11_INIT_RV", "0x191", 1);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "create PKCS11_CTX_load Error!!(36866)");
  // A module this component did not initialise is not finalised by it either.
  EXPECT_EQ(calls().find("C_Finalize"), std::string::npos);
}

TEST_F(FaultModule, RefusingModuleIsNamedAndNotTriedAgainForAWhile) {
  setenv("FAULT_P11_INIT_RV", "0x5", 1);
  const std::string refusal = std::string("create PKCS11_CTX_load Error!! ") +
                              NUVAREL_FAULT_MODULE +
                              ": C_Initialize returned 0x00000005 (General Error)(36866)";
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(GetCardStatus(), 1);
    EXPECT_EQ(GetErrorMsg(), refusal);
  }
  EXPECT_EQ(count("C_Initialize"), 1u) << calls();
  // Another session (a fresh component) tries it once itself.
  resetComponent(dir_.str());
  useModules(NUVAREL_FAULT_MODULE);
  unsetenv("FAULT_P11_INIT_RV");
  EXPECT_EQ(GetCardStatus(), 0) << GetErrorMsg();
}

// A module that is slow to start and has no card is tried once per SetTokenType: a page that
// polls GetCardStatus does not wait for it every time.
TEST_F(FaultModule, SlowModuleWithoutACardIsTriedOncePerSetTokenType) {
  setenv("FAULT_P11_INIT_DELAY_MS", "1100", 1);
  setenv("FAULT_P11_SLOTS", "-", 1);
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(GetCardStatus(), 1);
    EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  }
  EXPECT_EQ(count("C_Initialize"), 1u) << calls();
  ASSERT_EQ(token::SetTokenType(2), 0);
  unsetenv("FAULT_P11_INIT_DELAY_MS");
  unsetenv("FAULT_P11_SLOTS");
  EXPECT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(count("C_Initialize"), 2u) << calls();
}

// When no module yields a token, the error says what the user can act on first.
TEST_F(FaultModule, WhatGetCardStatusReportsWhenNoModuleHasAToken) {
  const std::string fault = NUVAREL_FAULT_MODULE;
  struct Case {
    std::string modules;
    const char* initRv;
    const char* slots;
    std::string message;
  } const cases[] = {
      {"missing-one.so,missing-two.so", "0", "", "No missing-one.so Pkcs11 driver!(8001)"},
      {",missing.so", "0", "", "no pkcs11 driver!!(8001)"},
      {std::string(kNssSoftoken) + ",missing.so", "0", "",
       std::string("create PKCS11_CTX_load Error!! ") + kNssSoftoken +
           ": C_Initialize returned 0x00000007 (Invalid arguments)(36866)"},
      {std::string(kNssSoftoken) + "," + fault, "0", "-", "no token!!(36868)"},
      {fault + "," + kNssSoftoken + ",missing.so", "0x191", "",
       "create PKCS11_CTX_load Error!!(36866)"},
  };
  for (const auto& c : cases) {
    resetComponent(dir_.str());
    setenv("FAULT_P11_INIT_RV", c.initRv, 1);
    setenv("FAULT_P11_SLOTS", c.slots, 1);
    useModules(c.modules);
    EXPECT_EQ(GetCardStatus(), 1) << c.modules;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.modules;
  }
}

TEST_F(FaultModule, NoModuleAtAllFromASearchedList) {
  unsetenv(token::kModuleListVariable);
  componentState() = ComponentState{};
  componentState().moduleList = "missing-one.so,missing-two.so";
  componentState().moduleListSearched = true;
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(),
            "no PKCS#11 module found: install opensc and pcscd, or set pkcs11Modules(8001)");
}

// Tokens that need no login and hold no private key (a list of CA certificates) are no cards.
TEST_F(FaultModule, TokenWithoutLoginOrPrivateKeyIsSkipped) {
  setenv("FAULT_P11_SLOTS", "=Default Trust,CARD:0001", 1);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetGPKICardNo(), "0001            ");
  // With a private key on it, a token without login is one.
  setenv("FAULT_P11_KEYS", ("SIGN:" + cert("sign")).c_str(), 1);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetGPKICardNo(), std::string(16, ' '));

  unsetenv("FAULT_P11_KEYS");
  unsetenv("FAULT_P11_SLOTS");
  useModules(kTrustModule);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  useModules(std::string(kTrustModule) + "," + NUVAREL_FAULT_MODULE);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetGPKICardNo(), "0001            ");
}

// The card pulled while logged in: the next calls answer for a token that is gone; once it is
// back, Login starts over on a new session, or GetCardStatus finds it again.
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
  EXPECT_EQ(Login("1234", std::nullopt), err::LoginFailed);
  EXPECT_EQ(GetErrorMsg(),
            "error:800040E0:PKCS11 library:PKCS11_open_session:No PKCS#11 token present(36870)");

  putCard("card 1, again");
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
  EXPECT_EQ(SelectCert(1), 0) << GetErrorMsg();

  pullCard();
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  putCard("card 1, once more");
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(Login("1234", std::nullopt), 0) << GetErrorMsg();
  EXPECT_EQ(SelectCert(1), 0) << GetErrorMsg();
}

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
  setenv("FAULT_P11_SLOTS", "-,!,TOKEN:1", 1);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "error:80003030:PKCS11 library:PKCS11_check_token:Device error(36868)");
}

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

// The token's PIN counter flags (count low 0x10000, final try 0x20000, locked 0x40000; SO PIN
// locked 0x400000) show in the detail; the code stays the login's.
TEST_F(FaultModule, LoginAnswers) {
  struct Case {
    const char* loginRv;
    const char* tokenFlags;
    int code;
    const char* message;
  } const cases[] = {
      {"0xA0", "0", err::PinWrong, "PINCode Error!!(36897)"},
      {"0xA4", "0", err::PinLocked, "PINCode Lock!!(36896)"},
      {"0x100", "0", err::LoginFailed,
       "error:80005100:PKCS11 library:PKCS11_login:User already logged in(36870)"},
      {"0x30", "0", err::LoginFailed,
       "error:80005030:PKCS11 library:PKCS11_login:Device error(36870)"},
      {"0x80000123", "0", err::LoginFailed,
       "error:80005123:PKCS11 library:PKCS11_login:Vendor defined(36870)"},
      {"0xA0", "0x10000", err::PinWrong, "PINCode Error!! PIN: wrong since last login(36897)"},
      {"0xA0", "0x30000", err::PinWrong, "PINCode Error!! PIN: last try before lock(36897)"},
      {"0xA4", "0x40000", err::PinLocked, "PINCode Lock!! PIN: locked(36896)"},
      {"0x30", "0x20000", err::LoginFailed,
       "error:80005030:PKCS11 library:PKCS11_login:Device error PIN: last try before lock(36870)"},
      {"0xA0", "0x400000", err::PinWrong, "PINCode Error!!(36897)"},
  };
  for (const auto& c : cases) {
    setenv("FAULT_P11_LOGIN_RV", c.loginRv, 1);
    setenv("FAULT_P11_TOKEN_FLAGS", c.tokenFlags, 1);
    ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
    EXPECT_EQ(Login("1234", std::nullopt), c.code) << c.loginRv << " " << c.tokenFlags;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.loginRv << " " << c.tokenFlags;
  }
}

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

  setenv("FAULT_P11_KEYS", ("ENC:" + cert("enc")).c_str(), 1);
  ASSERT_EQ(GetCardStatus(), 0);
  ASSERT_EQ(Login("1234", std::nullopt), 0);
  EXPECT_EQ(SelectCert(1), err::CertNotFound);
  EXPECT_EQ(GetErrorMsg(), "No Cert!!(28673)");
}

TEST_F(FaultModule, UnreadableAttributes) {
  setenv("FAULT_P11_CERTS", ("SIGN:" + cert("sign")).c_str(), 1);
  setenv("FAULT_P11_KEYS", ("SIGN:" + cert("sign")).c_str(), 1);
  struct Case {
    const char* attributes;
    int code;
    const char* message;
  } const cases[] = {
      {"0x80", err::CertEnumerate, "SelectCert enumerate_certs Error!!(36899)"},  // type
      {"0x120", err::CertNotFound, "No Cert!!(28673)"},                           // modulus
      {"0x3,0x102", 0, "Success(0)"},  // label and ID are not needed
  };
  for (const auto& c : cases) {
    setenv("FAULT_P11_UNREADABLE", c.attributes, 1);
    ASSERT_EQ(GetCardStatus(), 0);
    ASSERT_EQ(Login("1234", std::nullopt), 0);
    EXPECT_EQ(SelectCert(1), c.code) << c.attributes;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.attributes;
  }
}

TEST_F(FaultModule, LayerTextsInGenericFormWhenPfxLoginInitialisedFirst) {
  token::SetTokenType(1);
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
  token::initialiseCryptoLibrary(false);
  EXPECT_EQ(SelectCert(1), err::NotInitialised);
  EXPECT_EQ(GetErrorMsg(), "no slot!!(36898)");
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
  EXPECT_EQ(readGPKIUserData("1234", "S1"), kGpkiLibraryMissing);
  EXPECT_EQ(getGPKIUserData(), "");
  EXPECT_EQ(GetErrorMsg(), "Success(0)");
}

}  // namespace
}  // namespace pkcs11comp
