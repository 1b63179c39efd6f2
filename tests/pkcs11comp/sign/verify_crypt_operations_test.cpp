// VerifyPKCS7, CertEncrypt, SymEncrypt and SymDecrypt on the real component state. The first
// test runs before the crypto library is initialised in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/crypt/cert_encrypt.h"
#include "pkcs11comp/crypt/sym_crypt.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/token_layer.h"
#include "pkcs11comp/verify/verify_pkcs7.h"
#include "platform/text.h"
#include "tests/pkcs11comp/sign/token_fixture.h"

namespace pkcs11comp {
namespace {

using testing::Bytes;
using testing::run;

// Exactly 24 bytes, ten digits and fourteen letters: the three 8-byte keys of triple DES and the
// shortest key text that is accepted.
constexpr const char* kKey = "0123456789abcdefghijklmn";

std::u16string u(const std::string& text) { return platform::toUtf16(text); }

std::string fileBase64(const std::string& path) { return base64Encode(testing::readFile(path)); }

const testing::SoftToken& token() { return testing::provisionedToken(); }

// Has to stay the first test. gtest runs tests in the order of definition by default, and the
// Initialised fixture sets up the crypto library for the whole process. The assertion on
// cryptoInitialised stops the test if something has already done so.
TEST(BeforeInitialisation, OnlyCertEncryptWorks) {
  ASSERT_FALSE(componentState().cryptoInitialised);
  // The arguments do not matter to these three calls: the missing initialisation is reported
  // before any complaint about them, with the same code for each.
  EXPECT_EQ(VerifyPKCS7("MIIB"), 36898);
  EXPECT_EQ(GetErrorMsg(), "No init crypto!!(36898)");
  EXPECT_EQ(SymEncrypt(kKey, u("abcd")), 36898);
  EXPECT_EQ(SymDecrypt(kKey, "AAAA"), 36898);
  EXPECT_EQ(CertEncrypt(fileBase64(token().file("sign.crt.der")), u("A")), 0) << GetErrorMsg();
}

// Only folder_ is new for each test. The component's results and error message are process-wide
// and outlive a test, so each test first makes a successful call of its own before it checks what
// a failure leaves behind.
class Initialised : public ::testing::Test {
 protected:
  void SetUp() override { token::initialiseCryptoLibrary(false); }

  // A message signed by the provisioned identity `name` with the openssl command line.
  std::string signedBy(const std::string& name, const std::string& options = "-nodetach") {
    // The content is always the same text, so messages differ only by signer and options. Passing
    // an empty options string leaves out -nodetach and gives a detached message.
    testing::writeFile(folder_.file("content.txt"), std::string("verified text"));
    const testing::CommandResult made =
        run("openssl cms -sign -binary " + options + " -signer " + token().file(name + ".crt.pem") +
            " -inkey " + token().file(name + ".key.pem") + " -in " + folder_.file("content.txt") +
            " -outform DER -out " + folder_.file("message.der"));
    EXPECT_EQ(made.status, 0) << made.output;
    return fileBase64(folder_.file("message.der"));
  }

  testing::TempFolder folder_;
};

TEST_F(Initialised, VerifyFillsTheSignerFieldsAndHiCertTable) {
  ASSERT_EQ(VerifyPKCS7(signedBy("hicert")), 0) << GetErrorMsg();
  EXPECT_EQ(GetErrorMsg(), "Success(0)");
  EXPECT_EQ(GetVerifiedContent(), base64Encode(std::string_view("verified text")));
  EXPECT_EQ(GetVerifiedCertB64(), fileBase64(token().file("hicert.crt.der")));
  EXPECT_EQ(GetVerifiedCertSerial(), "1003");
  // The common name is three Chinese characters of three UTF-8 bytes each, so the subject text
  // comes back as UTF-8.
  EXPECT_EQ(GetVerifiedCertSubject(), "C=TW,O=Health Test,CN=\xE9\x99\xB3\xE5\xA4\xA7\xE6\x96\x87");
  EXPECT_EQ(GetVerifiedCertIssuer(), GetVerifiedCertSubject());
  // Fourteen digits: year, month, day, hour, minute, second.
  EXPECT_EQ(GetVerifiedCertNotBefore(), "20240301080000");
  EXPECT_EQ(GetVerifiedCertNotAfter(), "20360101075959");
  EXPECT_EQ(GetHiCertType(), "HC-TYPE-01");
  EXPECT_EQ(GetHiCertTailCitizenID(), "6789");
  EXPECT_EQ(GetHiCertUniformOrganizationID(), "12345678");

  // The plain serial rule: no "00" in front of 8F01.
  ASSERT_EQ(VerifyPKCS7(signedBy("sign")), 0) << GetErrorMsg();
  // 0x8F has its top bit set, so DER stores this positive number as 00 8F 01. The text leaves that
  // sign byte out.
  EXPECT_EQ(GetVerifiedCertSerial(), "8F01");
  // The type was HC-TYPE-01 after the call before. A successful verification clears it when the
  // new signer has none, so a value can't be carried over from one signer to another.
  EXPECT_EQ(GetHiCertType(), "") << "the new signer has no subject directory attributes";
}

TEST_F(Initialised, VerifyFailuresKeepEveryResult) {
  // Fills the results with known values. Preparing the messages below doesn't touch them, so any
  // difference in the loop comes from a failed VerifyPKCS7.
  ASSERT_EQ(VerifyPKCS7(signedBy("hicert")), 0) << GetErrorMsg();
  const std::string content = GetVerifiedContent();
  const std::string cert = GetVerifiedCertB64();
  const std::string detached = signedBy("sign", "");
  // The extra signer travels in through the options string, which signedBy puts in front of its
  // own -signer, so the message carries two signatures.
  const std::string twoSigners =
      signedBy("sign", "-nodetach -signer " + token().file("enc.crt.pem") + " -inkey " +
                           token().file("enc.key.pem"));
  Bytes altered = base64Decode(signedBy("sign")).value();
  const Bytes text = testing::bytesOf("verified text");
  // Flips the case of the first letter, 'v' (0x76) to 'V' (0x56). The length stays the same, so
  // the message parses and only the signature check can refuse it.
  std::search(altered.begin(), altered.end(), text.begin(), text.end())[0] ^= 0x20;
  testing::writeFile(folder_.file("plain.txt"), std::string("x"));
  run("openssl cms -encrypt -binary -des3 -in " + folder_.file("plain.txt") +
      " -outform DER -out " + folder_.file("env.der") + " " + token().file("sign.crt.pem"));

  // Code 28672 means the input was refused as a parameter, and a single character counts as such
  // just like a missing one. Everything later shares 36879, whether it is decoding, message type,
  // signer count or the signature, so only the message text tells those apart.
  const struct {
    const char* name;
    std::optional<std::string> input;
    int code;
    std::string message;
  } cases[] = {
      {"missing", std::nullopt, 28672, "input base64p7signdata error!!(28672)"},
      {"one character", "M", 28672, "input base64p7signdata error!!(28672)"},
      {"not Base64", "M*IIB", 36879, "openssl d2i_PKCS7 error!!(36879)"},
      {"not DER", base64Encode(std::string_view("garbage bytes")), 36879,
       "openssl d2i_PKCS7 error!!(36879)"},
      {"2 GiB length", base64Encode(Bytes{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x06}), 36879,
       "openssl d2i_PKCS7 error!!(36879)"},
      {"enveloped", fileBase64(folder_.file("env.der")), 36879,
       "openssl PKCS7_get_signer_info error!!(36879)"},
      {"two signers", twoSigners, 36879, "openssl sk_PKCS7_SIGNER_INFO_num error!!(36879)"},
      {"detached", detached, 36879, "verify error!!(36879)"},
      {"altered content", base64Encode(altered), 36879, "verify error!!(36879)"},
  };
  for (const auto& c : cases) {
    // The cases run one after another on the same state, so the results have to survive the whole
    // series and not just one failure.
    EXPECT_EQ(VerifyPKCS7(c.input), c.code) << c.name;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.name;
    EXPECT_EQ(GetVerifiedContent(), content) << c.name;
    EXPECT_EQ(GetVerifiedCertB64(), cert) << c.name;
    EXPECT_EQ(GetHiCertType(), "HC-TYPE-01") << c.name;
  }
}

TEST_F(Initialised, VerifyOfASignerTooLargeToExtractKeepsContentAndCertificateText) {
  ASSERT_EQ(VerifyPKCS7(signedBy("hicert")), 0);
  // 5000 comment bytes push the certificate past the size whose fields can be extracted. The
  // signature itself is good, so the call gets through verification and fails afterwards.
  testing::Identity large = testing::makeIdentity({.commonName = "Large", .commentBytes = 5000});
  testing::writePem(large, folder_.path(), "large");
  testing::writeFile(folder_.file("content.txt"), std::string("large signer"));
  ASSERT_EQ(run("openssl cms -sign -binary -nodetach -signer " + folder_.file("large.crt") +
                " -inkey " + folder_.file("large.key") + " -in " + folder_.file("content.txt") +
                " -outform DER -out " + folder_.file("message.der"))
                .status,
            0);

  // Unlike the failures in the test above, this one changes results. Content and certificate are
  // those of the new message, the serial is still 1003 from the earlier signer, and the card type
  // is empty. A caller must not read a non-zero code as "nothing changed", nor combine these
  // fields.
  EXPECT_EQ(VerifyPKCS7(fileBase64(folder_.file("message.der"))), 36880);
  EXPECT_EQ(GetErrorMsg(), "openssl d2i_X509 error!!(36880)");
  EXPECT_EQ(GetVerifiedContent(), base64Encode(std::string_view("large signer")));
  EXPECT_EQ(GetVerifiedCertB64(), base64Encode(testing::certificateDer(large.certificate.get())));
  EXPECT_EQ(GetVerifiedCertSerial(), "1003") << "the other texts stay as they were";
  EXPECT_EQ(GetHiCertType(), "");
}

TEST_F(Initialised, SymEncryptAgreesWithOpensslAndDecryptsBack) {
  ASSERT_EQ(SymEncrypt(kKey, u("abcd")), 0) << GetErrorMsg();
  const std::string cipher = GetSymEncryptedData();
  // "abcd" is 8 bytes in UTF-16. Padding adds a full block when the data already ends on one,
  // which gives 16 bytes, and Base64 turns those into 24 characters.
  EXPECT_EQ(cipher.size(), 24u);

  // The expected plaintext is UTF-16 with the low byte first, written out by hand so that the
  // comparison doesn't depend on the component's own conversion.
  testing::writeFile(folder_.file("plain.bin"), Bytes{'a', 0, 'b', 0, 'c', 0, 'd', 0});
  // -A keeps the Base64 on one line without a newline, so the output can be compared as it is.
  const testing::CommandResult enc =
      run("openssl enc -des-ede3-cbc -K " + testing::hex(testing::bytesOf(kKey)) +
          " -iv 0000000000000000 -in " + folder_.file("plain.bin") + " | openssl base64 -A");
  EXPECT_EQ(enc.output, cipher);

  ASSERT_EQ(SymDecrypt(kKey, cipher), 0) << GetErrorMsg();
  // Decryption returns the raw UTF-16 bytes in Base64 and not readable text; a caller has to
  // decode both layers.
  EXPECT_EQ(GetSymDecryptedData(), base64Encode(Bytes{'a', 0, 'b', 0, 'c', 0, 'd', 0}));

  // Only the first 24 bytes of the key text count.
  ASSERT_EQ(SymEncrypt(std::string(kKey) + "tail", u("abcd")), 0);
  EXPECT_EQ(GetSymEncryptedData(), cipher);
}

TEST_F(Initialised, SymFailuresKeepTheResults) {
  ASSERT_EQ(SymEncrypt(kKey, u("abcd")), 0);
  const std::string cipher = GetSymEncryptedData();
  ASSERT_EQ(SymDecrypt(kKey, cipher), 0);
  const std::string plain = GetSymDecryptedData();
  // Takes the first 23 characters, one less than the minimum.
  const std::string shortKey(kKey, 23);

  // Missing data and short keys are refused with 28672 before any cipher work, while 36876 stands
  // for a failed decryption. Input that is not Base64 has no code of its own and ends in the same
  // error as a wrong key. The wrong key is noticed only through bad padding in the last block; key
  // and ciphertext are fixed, so that outcome is the same on every run.
  const struct {
    const char* name;
    std::function<int()> call;
    int code;
    std::string message;
  } cases[] = {
      {"encrypt without data", [] { return SymEncrypt(kKey, std::nullopt); }, 28672,
       "no encrypt data!!(28672)"},
      {"encrypt empty data", [] { return SymEncrypt(kKey, u""); }, 28672,
       "no encrypt data!!(28672)"},
      {"encrypt short key", [&] { return SymEncrypt(shortKey, u("abcd")); }, 28672,
       "Param : Key must have at least 24 bytes!!(28672)"},
      {"encrypt without key", [] { return SymEncrypt(std::nullopt, u("abcd")); }, 28672,
       "Param : Key must have at least 24 bytes!!(28672)"},
      {"decrypt without data", [] { return SymDecrypt(kKey, std::nullopt); }, 28672,
       "no decrypt data!!(28672)"},
      {"decrypt short key", [&] { return SymDecrypt(shortKey, cipher); }, 28672,
       "Param : Key must have at least 24 bytes!!(28672)"},
      {"decrypt other key", [&] { return SymDecrypt("ABCDEFGHIJKLMNOPQRSTUVWX", cipher); }, 36876,
       "openssl EVP_DecryptFinal_ex error!!(36876)"},
      {"decrypt non-Base64", [] { return SymDecrypt(kKey, "@@@@"); }, 36876,
       "openssl EVP_DecryptFinal_ex error!!(36876)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.name;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.name;
  }
  // Checked once after the loop, which is enough: all the expected calls fail, so a result
  // replaced by any of them would still show here.
  EXPECT_EQ(GetSymEncryptedData(), cipher);
  EXPECT_EQ(GetSymDecryptedData(), plain);
}

TEST_F(Initialised, CertEncryptOpensWithTheRecipientsKey) {
  ASSERT_EQ(CertEncrypt(fileBase64(token().file("enc.crt.der")), u("AB")), 0) << GetErrorMsg();
  const std::string envelope = GetCertEncryptedData();
  testing::writeFile(folder_.file("env.b64"), envelope);
  // Opening the envelope with openssl and the recipient's private key checks it independently of
  // the component. -A is needed because the Base64 is one long line.
  const testing::CommandResult opened =
      run("openssl base64 -d -A -in " + folder_.file("env.b64") +
          " | openssl cms -decrypt -inform DER -inkey " + token().file("enc.key.pem") + " -out " +
          folder_.file("out.bin"));
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(testing::readFile(folder_.file("out.bin")), (Bytes{'A', 0, 'B', 0}));

  // An EC certificate parses without trouble, so it reaches the check of the key type. It shares
  // code 32786 with unreadable certificates, and only the message names the reason.
  testing::Identity ec = testing::makeIdentity({.kind = testing::KeyKind::kEcP256});
  const struct {
    const char* name;
    std::optional<std::string> cert;
    int code;
    std::string message;
  } cases[] = {
      {"missing", std::nullopt, 28672, "input para error!!(28672)"},
      {"not a certificate", base64Encode(std::string_view("junk")), 32786,
       "openssl d2i_X509 error!!(32786)"},
      {"not Base64", "%%%", 32786, "openssl d2i_X509 error!!(32786)"},
      {"EC key", base64Encode(testing::certificateDer(ec.certificate.get())), 32786,
       "certificate key is not RSA, cannot be a recipient!!(32786)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CertEncrypt(c.cert, u("AB")), c.code) << c.name;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.name;
    // The envelope from the successful call must outlast each failure, as the symmetric results
    // do.
    EXPECT_EQ(GetCertEncryptedData(), envelope) << c.name;
  }
}

}  // namespace
}  // namespace pkcs11comp
