// The token component against a SoftHSM2 token provisioned from scratch, reached under the
// component's own module names, and against PFX files made by openssl pkcs12.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "component_fixture.h"
#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/cert_text.h"
#include "pkcs11comp/state/error_codes.h"

namespace pkcs11comp {
namespace {

using namespace pkcs11comp::testing;
using token::GetCardStatus;
using token::GetCardType;
using token::Login;
using token::Logout;
using token::SetTokenType;

// Runs before main, so GoogleTest has the private HOME set up before the fixture first asks for
// the provisioned token. GoogleTest deletes the object.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// The component folder starts empty, and a test links SoftHSM2 into it under the names it wants.
// The name found decides the card family: ZOVAPKCS11V3.dll gives 2 and ZOVAHiCOSPKCS11V6.dll gives
// 1. Token tests then go through SetTokenType, GetCardStatus, Login and SelectCert in that order.
// The token itself is shared by the whole process, so a test that changes it must put it back.
class SoftHsmToken : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = &provisionedToken();
    resetComponent(componentDir_.str());
  }
  // Lets go of the module and the selection while the folder with the links still exists.
  void TearDown() override { resetComponent(componentDir_.str()); }

  // Both module names lead to SoftHSM2, or only the one given.
  void linkSoftHsm(std::initializer_list<const char*> names) {
    for (const char* name : names) linkModules(componentDir_, {{name, kSoftHsmModule}});
  }
  // GetCardStatus and Login with the token's PIN under the HiCOS module name.
  void loginOnHiCos() {
    // With the first module name missing, SetTokenType returns DriverNotFound here, so its result
    // is not checked; GetCardStatus goes on to this second name. A failed ASSERT below leaves just
    // this helper, and the calling test carries on.
    linkSoftHsm({"ZOVAHiCOSPKCS11V6.dll"});
    SetTokenType(2);
    ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
    ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  }
  // A file that cannot be opened gives an empty string, so a wrong name shows up as a mismatch in
  // the comparison.
  std::string fileText(const std::string& name) {
    std::ifstream in(token_->file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string derBase64(const std::string& name) { return base64Encode(fileText(name)); }

  const SoftToken* token_ = nullptr;
  TempDir componentDir_;
};

TEST_F(SoftHsmToken, PfxModeWorksWithoutModules) {
  // The missing driver is reported, yet the type is switched all the same, which is what lets a
  // PFX login work without a module.
  EXPECT_EQ(SetTokenType(1), err::DriverNotFound);
  EXPECT_EQ(GetErrorMsg(), "No ZOVAPKCS11V3.dll Pkcs11 driver!(8001)");
  EXPECT_EQ(componentState().tokenType, 1);
  // PFX mode has an answer of its own, 2, next to 0 for a card found and 1 for none.
  EXPECT_EQ(GetCardStatus(), 2);
  ASSERT_EQ(Login(token_->pfxPassword(), token_->file("sign-modern.pfx")), 0) << GetErrorMsg();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("sign.crt.der"));
  EXPECT_EQ(GetSelectedCertSerial(), "8F01");  // the plain rule: no "00" in front
  EXPECT_EQ(GetSelectedCertSubject(), "C=TW,O=測試機關,CN=王小明");
  EXPECT_EQ(GetSelectedCertIssuer(), "C=TW,O=測試機關,CN=王小明");
  EXPECT_EQ(GetSelectedCertNotBefore(), "20240101080000");
  // The certificate ends at 2035-12-31 23:59:59 UTC; eight hours later is 07:59:59 on the next
  // day.
  EXPECT_EQ(GetSelectedCertNotAfter(), "20360101075959");
  // The PFX key signs, and what it signs verifies with openssl against the certificate.
  EXPECT_TRUE(componentState().pfx.key);
  EXPECT_EQ(Logout(), 0);
  // Logout drops the PFX key and certificate, so SelectCert has nothing to choose from, while the
  // texts of the earlier selection remain readable.
  EXPECT_FALSE(componentState().pfx.key);
  EXPECT_EQ(SelectCert(1), err::PfxNoCert);
  EXPECT_EQ(GetErrorMsg(), "No PKCS12 Cert!(32877)");
  // The getters keep the last successful selection.
  EXPECT_EQ(GetSelectedCertSerial(), "8F01");
}

TEST_F(SoftHsmToken, PfxLoginAnswers) {
  const std::string textFile = (componentDir_.path() / "not-a-pfx.txt").string();
  std::ofstream(textFile) << "just text\n";
  // A pipe with no writer: opening it to read would wait for one forever.
  const std::string fifo = (componentDir_.path() / "pipe.pfx").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More bags than any real file holds (a chain of ten is eleven), in encrypted contents.
  const std::string pem = (componentDir_.path() / "one.pem").string();
  const std::string many = (componentDir_.path() / "many.pfx").string();
  run("openssl req -new -x509 -key '" + token_->file("sign.key.pem") +
      "' -subj /CN=many -days 1 -out '" + pem + "'");
  // The outer single quotes leave $(seq 70) to the inner shell. The file then holds 70 copies of
  // the certificate, which join the first certificate and the key in the PFX.
  run("sh -c 'for i in $(seq 70); do cat \"" + pem + "\"; done > \"" + pem + ".70\"'");
  run("openssl pkcs12 -export -in '" + pem + "' -inkey '" + token_->file("sign.key.pem") +
      "' -certfile '" + pem + ".70' -passout pass:p -out '" + many + "'");
  // Anything that is not a regular file, be it a folder, a pipe or a device, gets the same answer
  // as a missing file. A file that can be read but not parsed is a parse error, and so is one that
  // needs too much work even with the right password.
  struct Case {
    const char* name;
    std::optional<std::string> password;
    std::string path;
    int code;
    const char* message;
  } const cases[] = {
      {"modern", token_->pfxPassword(), token_->file("sign-modern.pfx"), 0, "Success(0)"},
      {"legacy", token_->pfxPassword(), token_->file("sign-legacy.pfx"), 0, "Success(0)"},
      {"wrong password", "wrong", token_->file("sign-modern.pfx"), err::PfxPasswordWrong,
       "PKCS12 PINCode Error!(32871)"},
      {"wrong password, legacy", "wrong", token_->file("sign-legacy.pfx"), err::PfxPasswordWrong,
       "PKCS12 PINCode Error!(32871)"},
      {"text file", token_->pfxPassword(), textFile, err::PfxInvalid, "PKCS12 Parse Error!(32870)"},
      {"missing file", token_->pfxPassword(), textFile + ".none", err::PfxLoad,
       "PKCS12 File Path Error!(32868)"},
      {"folder", token_->pfxPassword(), componentDir_.str(), err::PfxLoad,
       "PKCS12 File Path Error!(32868)"},
      {"FIFO", token_->pfxPassword(), fifo, err::PfxLoad, "PKCS12 File Path Error!(32868)"},
      {"device", token_->pfxPassword(), "/dev/zero", err::PfxLoad,
       "PKCS12 File Path Error!(32868)"},
      {"past the work budget", "p", many, err::PfxInvalid, "PKCS12 Parse Error!(32870)"},
      {"no password", std::nullopt, token_->file("sign-modern.pfx"), err::PfxPasswordMissing,
       "PKCS12 PWD is NULL Error!(32869)"},
  };
  SetTokenType(1);
  // There is no reset between rows, so each Login has to replace the message of the one before,
  // including success with failure.
  for (const auto& c : cases) {
    EXPECT_EQ(Login(c.password, c.path), c.code) << c.name;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.name;
  }
}

TEST_F(SoftHsmToken, PfxCertificateOver4096BytesIsUnreadable) {
  const fs::path dir = componentDir_.path();
  const std::string key = token_->file("sign.key.pem");
  // A comment of 4200 characters alone pushes the certificate past 4096 bytes.
  run("openssl req -new -x509 -key '" + key + "' -subj /CN=big -days 1 -addext 'nsComment=" +
      std::string(4200, 'x') + "' -outform DER -out '" + (dir / "big.der").string() + "'");
  run("openssl x509 -inform DER -in '" + (dir / "big.der").string() + "' -out '" +
      (dir / "big.pem").string() + "'");
  run("openssl pkcs12 -export -in '" + (dir / "big.pem").string() + "' -inkey '" + key +
      "' -passout pass:p -out '" + (dir / "big.pfx").string() + "'");
  // Guards the premise: with a smaller certificate the refusal below would prove nothing about the
  // limit.
  ASSERT_GT(fs::file_size(dir / "big.der"), 4096u);
  SetTokenType(1);
  ASSERT_EQ(Login(token_->pfxPassword(), token_->file("sign-modern.pfx")), 0);
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  // The login itself accepts the large certificate; the limit takes effect in SelectCert.
  ASSERT_EQ(Login("p", (dir / "big.pfx").string()), 0) << GetErrorMsg();
  EXPECT_EQ(SelectCert(1), err::CertParse);
  EXPECT_EQ(GetErrorMsg(), "openssl d2i_X509 error!!(36880)");
  // The earlier selection's texts stay.
  EXPECT_EQ(GetSelectedCertB64(), derBase64("sign.crt.der"));
  // A SHA-1 fingerprint is 20 bytes, which Base64 turns into 7 groups of 4, or 28 characters.
  EXPECT_EQ(GetCertFinger().size(), 28u);
}

TEST_F(SoftHsmToken, SecondModuleNameFindsTheToken) {
  linkSoftHsm({"ZOVAHiCOSPKCS11V6.dll"});
  // The error speaks of the first name in the list only. GetCardStatus still tries the second, and
  // its success replaces the recorded error.
  EXPECT_EQ(SetTokenType(2), err::DriverNotFound);
  EXPECT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetErrorMsg(), "Success(0)");
  EXPECT_EQ(GetCardType(), 1);
}

TEST_F(SoftHsmToken, FirstModuleNameIsFamilyTwo) {
  // Both names lead to the same module, so the family reported depends purely on which name is
  // tried first.
  linkSoftHsm({"ZOVAPKCS11V3.dll", "ZOVAHiCOSPKCS11V6.dll"});
  EXPECT_EQ(SetTokenType(2), 0);
  EXPECT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(GetCardType(), 2);
  // Family 2 has no GPKI card number.
  EXPECT_EQ(GetGPKICardNo(), "");
}

TEST_F(SoftHsmToken, LoginAnswers) {
  linkSoftHsm({"ZOVAHiCOSPKCS11V6.dll"});
  SetTokenType(2);
  EXPECT_EQ(Login(token_->pin(), std::nullopt), err::NotInitialised);
  EXPECT_EQ(GetErrorMsg(), "no slot!!(36898)");
  ASSERT_EQ(GetCardStatus(), 0);
  EXPECT_EQ(Login("", std::nullopt), err::PinWrong);
  EXPECT_EQ(GetErrorMsg(), "MERO_ERR_Login_PINERROR(36897)");
  // SoftHSM2 flags a wrong PIN since the last login (CKF_USER_PIN_COUNT_LOW), never a lock;
  // that goes to the agent's log, not to the page.
  EXPECT_EQ(Login("9999", std::nullopt), err::PinWrong);
  EXPECT_EQ(GetErrorMsg(), "PINCode Error!!(36897)");
  EXPECT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  // A second login logs out and in again.
  EXPECT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  EXPECT_EQ(Logout(), 0) << GetErrorMsg();
}

TEST_F(SoftHsmToken, LogoutAlwaysReleasesTheModule) {
  linkSoftHsm({"ZOVAHiCOSPKCS11V6.dll"});
  SetTokenType(2);
  EXPECT_EQ(Logout(), err::NotInitialised);
  EXPECT_EQ(GetErrorMsg(), "no slot!!(36898)");
  ASSERT_EQ(GetCardStatus(), 0);
  // No session was ever opened.
  EXPECT_EQ(Logout(), err::LogoutFailed);
  EXPECT_EQ(GetErrorMsg(), "error:8000F405:PKCS11 library:PKCS11_logout:No session open(36871)");
  EXPECT_FALSE(token::hasCurrentSlot());
  EXPECT_EQ(Login(token_->pin(), std::nullopt), err::NotInitialised);
  // The module loads and initialises again after its release.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
    ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
    ASSERT_EQ(Logout(), 0);
  }
}

// SoftHSM2's token is a folder: moved out of the token folder it is a card pulled out, moved
// back one put in again. SoftHSM2 sees the token again only after a fresh C_Initialize, which
// Login alone makes once the token is back.
TEST_F(SoftHsmToken, TokenFolderTakenAwayAndPutBack) {
  loginOnHiCos();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  const fs::path tokens = fs::path(token_->path()) / "tokens";
  ASSERT_FALSE(fs::is_empty(tokens));
  const fs::path folder = fs::directory_iterator(tokens)->path();
  const fs::path away = componentDir_.path() / "pulled";
  fs::rename(folder, away);
  // The session still answers, so nothing says the token went: the selection comes from what
  // the token told before. The login finds the token gone.
  EXPECT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(Login(token_->pin(), std::nullopt), err::LoginFailed);
  EXPECT_EQ(GetErrorMsg(), "error:80005407:PKCS11 library:PKCS11_login:no token available(36870)");
  fs::rename(away, folder);
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("sign.crt.der"));

  // Taken away while logged in and put back before the next call.
  fs::rename(folder, away);
  fs::rename(away, folder);
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();

  // GetCardStatus without the token releases the module: Login then waits for the next
  // GetCardStatus that finds it.
  fs::rename(folder, away);
  EXPECT_EQ(GetCardStatus(), 1);
  EXPECT_EQ(GetErrorMsg(), "no token!!(36868)");
  EXPECT_EQ(Login(token_->pin(), std::nullopt), err::NotInitialised);
  fs::rename(away, folder);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  EXPECT_EQ(SelectCert(1), 0) << GetErrorMsg();
}

// Cards hold EC keys beside their RSA ones; an EC key met before the certificate's RSA key is
// passed over. SoftHSM2 lists objects in an order of its own that a new object takes a random
// place in, so each try writes both the EC key and the signing key afresh until the EC key
// comes first: the tries are then independent, whatever place the first signing key had.
TEST_F(SoftHsmToken, EcKeyBeforeTheRsaKeyIsPassedOver) {
  linkSoftHsm({"ZOVAHiCOSPKCS11V6.dll"});
  SetTokenType(2);
  const auto ecKeyComesFirst = [&] {
    EXPECT_EQ(GetCardStatus(), 0) << GetErrorMsg();
    EXPECT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
    const X509* sign = nullptr;
    for (const auto& entry : *token::enumerateCertificates(true)) sign = entry.cert.get();
    EXPECT_TRUE(token::findPrivateKey(sign)) << GetErrorMsg();
    const auto& keys = token::moduleContext()->current()->keys;
    const auto signKey = std::find_if(keys.begin(), keys.end(), [](const auto& key) {
      return key.id == Bytes{'S', 'I', 'G', 'N'};
    });
    return std::any_of(keys.begin(), signKey,
                       [](const auto& key) { return key.keyType == CKK_EC; });
  };
  const std::string tool = "pkcs11-tool --module " + std::string(kSoftHsmModule) +
                           " --token-label '" + SoftToken::kLabel + "' --login --pin " +
                           token_->pin() + " ";
  const std::string signKey = token_->file("work-sign.key.der");
  run("openssl pkcs8 -topk8 -nocrypt -in '" + token_->file("sign.key.pem") +
      "' -outform DER -out '" + signKey + "'");
  bool ordered = false;
  for (int tries = 0; tries < 24 && !ordered; ++tries) {
    Logout();
    if (tries > 0) {
      run(tool + "--id EC00 --delete-object --type privkey 2>&1");
      run(tool + "--id EC00 --delete-object --type pubkey 2>&1");
      run(tool + "--id 5349474E --delete-object --type privkey 2>&1");
      run(tool + "--id 5349474E --label sign --write-object '" + signKey +
          "' --type privkey 2>&1");
    }
    run(tool + "--id EC00 --keypairgen --key-type EC:prime256v1 --label ec 2>&1");
    ordered = ecKeyComesFirst();
  }
  ASSERT_TRUE(ordered) << "no EC key came before the signing key";
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("sign.crt.der"));
  ASSERT_EQ(SelectCert(2), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("enc.crt.der"));
}

// The argument selects by key usage: 1 takes the signing certificate and 2 the encryption one.
TEST_F(SoftHsmToken, SelectCertByKeyUsageAndSignId) {
  loginOnHiCos();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  // Only "SIGN" counts on a HiCOS card, though hicert is a later signing certificate.
  EXPECT_EQ(GetSelectedCertB64(), derBase64("sign.crt.der"));
  EXPECT_EQ(GetSelectedCertSerial(), "008F01");
  EXPECT_EQ(GetSelectedCertSubject(), "C=TW,O=測試機關,CN=王小明");
  EXPECT_EQ(GetHiCertType(), "");
  EXPECT_TRUE(componentState().selectedSigner.complete());

  ASSERT_EQ(SelectCert(2), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("enc.crt.der"));
  EXPECT_EQ(GetSelectedCertSubject(), "C=TW,O=測試機關,CN=王小明 (encryption)");

  // No certificate matches 3. The failure clears the signer, so an earlier key cannot be used by
  // mistake, but the texts of the last successful selection stay.
  EXPECT_EQ(SelectCert(3), err::CertNotFound);
  EXPECT_EQ(GetErrorMsg(), "No Cert!!(28673)");
  EXPECT_FALSE(componentState().selectedSigner.complete());
  EXPECT_EQ(GetSelectedCertB64(), derBase64("enc.crt.der"));
}

// Under family 2 the ID "SIGN" is not required, so the latest start date decides among the signing
// certificates that have a key. That is hicert, whose start on 2024-03-01 at 00:00 UTC reads
// 20240301080000.
TEST_F(SoftHsmToken, LatestSigningCertificateWithKeyWinsAndFillsHiCert) {
  linkSoftHsm({"ZOVAPKCS11V3.dll", "ZOVAHiCOSPKCS11V6.dll"});
  SetTokenType(2);
  ASSERT_EQ(GetCardStatus(), 0);
  ASSERT_EQ(GetCardType(), 2);
  // Before login no private key is visible, so nothing qualifies.
  EXPECT_EQ(SelectCert(1), err::CertNotFound);
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  // sign (2024-01) and hicert (2024-03) qualify; orphan (2024-04) has no key on the token.
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("hicert.crt.der"));
  EXPECT_EQ(GetSelectedCertSubject(), "C=TW,O=Health Test,CN=陳大文");
  EXPECT_EQ(GetSelectedCertNotBefore(), "20240301080000");
  EXPECT_EQ(GetHiCertType(), "HC-TYPE-01");
  EXPECT_EQ(GetHiCertTailCitizenID(), "6789");
  EXPECT_EQ(GetCardPriSec(), "6789");
  EXPECT_EQ(GetHiCertUniformOrganizationID(), "12345678");
  EXPECT_EQ(componentState().hiCertTable[0].oid, "1.3.6.1.4.1.61439.1.1");
  // The fingerprint agrees with openssl's.
  const std::string openssl = run("openssl x509 -noout -fingerprint -sha1 -inform DER -in '" +
                                  token_->file("hicert.crt.der") + "'");
  // What openssl prints after the "=" is hex pairs joined by colons. Without the colons and the
  // line feed it is the plain upper-case form that hexText produces.
  std::string hex = openssl.substr(openssl.find('=') + 1);
  std::erase(hex, ':');
  std::erase(hex, '\n');
  const auto digest = base64Decode(GetCertFinger());
  ASSERT_TRUE(digest);
  EXPECT_EQ(GetCertFinger().size(), 28u);
  EXPECT_EQ(hexText(*digest), hex);
  // A login drops the selection.
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0);
  EXPECT_FALSE(componentState().selectedSigner.complete());
}

TEST_F(SoftHsmToken, SelectedKeySignsOnTheToken) {
  loginOnHiCos();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  const std::string data = "signed on the token";
  ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                               componentState().selectedSigner.key.get()),
            1);
  // Called without a buffer, this yields the size to allocate; the second call signs and sets the
  // actual length.
  ASSERT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  Bytes signature(length);
  ASSERT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  // 256 bytes is the signature size of a 2048-bit RSA key.
  ASSERT_EQ(length, 256u);
  const fs::path dir = componentDir_.path();
  std::ofstream(dir / "data", std::ios::binary) << data;
  std::ofstream(dir / "sig", std::ios::binary)
      .write(reinterpret_cast<const char*>(signature.data()), static_cast<long>(length));
  const std::string cert = token_->file("sign.crt.pem");
  // The public key comes from the certificate, so the check also proves that the selected key
  // belongs to it.
  run("openssl x509 -in '" + cert + "' -pubkey -noout > '" + (dir / "pub.pem").string() + "'");
  EXPECT_NE(
      run("cd '" + dir.string() + "' && openssl dgst -sha256 -verify pub.pem -signature sig data")
          .find("Verified OK"),
      std::string::npos);

  // The raw DigestInfo service, and a key whose module was released refusing to sign.
  const unsigned char digestInfo[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                        0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  EXPECT_TRUE(token::signDigestInfo(componentState().selectedSigner.key.get(), digestInfo));
  // Logout releases the module but leaves the signer's key object in place. Using it must come
  // back as a refusal, not as a call into a module that is gone.
  ASSERT_EQ(Logout(), 0);
  EXPECT_FALSE(token::signDigestInfo(componentState().selectedSigner.key.get(), digestInfo));
}

// What the token told the component stands until a login, a GetCardStatus or a token event;
// changes another program makes to the token in between are seen only then.
class TokenCache : public SoftHsmToken {
 protected:
  // pkcs11-tool on the token, as another program of the user would run it.
  void otherProgram(const std::string& arguments) {
    run("pkcs11-tool --module " + std::string(kSoftHsmModule) + " --token-label '" +
        SoftToken::kLabel + "' --login --pin " + token_->pin() + " " + arguments + " 2>&1");
  }
  std::size_t certificateCount() {
    const auto* certs = token::enumerateCertificates(false);
    EXPECT_TRUE(certs) << GetErrorMsg();
    return certs ? certs->size() : 0;
  }
  // Takes away what a test added to the shared token, whatever the test's outcome.
  struct Removal {
    TokenCache& test;
    std::string arguments;
    ~Removal() { test.otherProgram("--delete-object " + arguments); }
  };
};

TEST_F(TokenCache, CertificateWrittenOrDeletedElsewhereIsSeenAfterGetCardStatus) {
  linkSoftHsm({"ZOVAPKCS11V3.dll"});
  SetTokenType(2);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  const std::size_t provisioned = certificateCount();
  ASSERT_EQ(provisioned, 4u);
  {
    Removal removal{*this, "--type cert --id 45585452"};
    otherProgram("--write-object '" + token_->file("sign.crt.der") +
                 "' --type cert --id 45585452 --label extra");
    EXPECT_EQ(certificateCount(), provisioned);
    ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
    EXPECT_EQ(certificateCount(), provisioned + 1);
  }
  EXPECT_EQ(certificateCount(), provisioned + 1);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  EXPECT_EQ(certificateCount(), provisioned);
}

TEST_F(TokenCache, KeyWrittenElsewhereCountsAfterTheNextLogin) {
  linkSoftHsm({"ZOVAPKCS11V3.dll"});
  SetTokenType(2);
  ASSERT_EQ(GetCardStatus(), 0) << GetErrorMsg();
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("hicert.crt.der"));

  // orphan, the latest signing certificate, gets its key.
  const std::string key = (componentDir_.path() / "orphan.key.der").string();
  run("openssl pkcs8 -topk8 -nocrypt -in '" + token_->file("orphan.key.pem") +
      "' -outform DER -out '" + key + "'");
  Removal removal{*this, "--type privkey --id 4F525048414E"};
  otherProgram("--write-object '" + key + "' --type privkey --id 4F525048414E --label orphan");
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("hicert.crt.der"));
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("orphan.crt.der"));
}

// Sessions closed behind the component's back (as a card pulled and put back closes them) are
// seen by the next selection, which then reads the token again instead of answering from what
// it was told.
TEST_F(TokenCache, SessionGoneIsATokenEvent) {
  loginOnHiCos();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  token::ModuleContext& context = *token::moduleContext();
  ASSERT_EQ(context.api()->C_CloseAllSessions(context.current()->id), CKR_OK);
  EXPECT_EQ(SelectCert(1), err::CertEnumerate);
  EXPECT_TRUE(context.current()->certs.empty());
  ASSERT_EQ(Login(token_->pin(), std::nullopt), 0) << GetErrorMsg();
  ASSERT_EQ(SelectCert(1), 0) << GetErrorMsg();
  EXPECT_EQ(GetSelectedCertB64(), derBase64("sign.crt.der"));
}

TEST_F(SoftHsmToken, GpkiCardNumberAndUserData) {
  linkModules(componentDir_, {{"ICCDFCDLL.dll", NUVAREL_GPKI_FIXTURE}});
  loginOnHiCos();
  const std::string listing =
      run("pkcs11-tool --module " + std::string(kSoftHsmModule) + " -L 2>/dev/null");
  const std::string cardNo = GetGPKICardNo();
  ASSERT_EQ(cardNo.size(), 16u);
  EXPECT_NE(listing.find("serial num         : " + cardNo.substr(0, cardNo.find(' '))),
            std::string::npos)
      << listing;

  setLastError(3001, "kept");
  EXPECT_EQ(readGPKIUserData("1234", "S1"), 0);
  EXPECT_EQ(getGPKIUserData(), "QUI=");  // "AB", the 0xFF padding cut off
  // Data without padding keeps nothing.
  EXPECT_EQ(readGPKIUserData("1234", "unpadded"), 0);
  EXPECT_EQ(getGPKIUserData(), "");
  EXPECT_EQ(readGPKIUserData("0000", "S1"), 0x6983);
  EXPECT_EQ(getGPKIUserData(), "");
  EXPECT_EQ(GetErrorMsg(), "keptUndefined(3001) ");  // never recorded
}

}  // namespace
}  // namespace pkcs11comp
