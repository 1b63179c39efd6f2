/*
 * Encrypts and decrypts text through the component, with a symmetric key or for certificate
 * recipients, and compares the outcome with what the openssl command line makes of the same bytes.
 * Certificates and keys are made once for the suite, while each test gets its own working
 * directory, home and component. A decryption that needs a private key looks in the personal store
 * first and may then ask through a dialog, which a scripted user interface answers; that interface
 * must be installed before the call. Failures show as an empty result with a code left in the
 * component, so the code has to be read before the next call.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>

#include "capicomp/crypt/envelope_decrypt.h"
#include "capicomp/crypt/envelope_encrypt.h"
#include "capicomp/crypt/symmetric.h"
#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/state/base64.h"
#include "platform/store/certificate_store.h"
#include "platform/store/key_container.h"
#include "platform/text.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "test_support.h"

namespace capicomp {
namespace {

// Single DES lives in OpenSSL's legacy provider. Naming one provider stops the default one from
// loading by itself, so both are named. The leading space lets the text be appended to a command.
constexpr const char* kLegacy = " -provider legacy -provider default";
constexpr const char* kProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
// 48 hex digits make 24 bytes, a key for three-key 3DES. The digits mix upper and lower case, so
// the key parser has to accept both.
constexpr const char* kKey24 = "0123456789ABCDEFfedcba9876543210A1B2C3D4E5F60718";

std::string bytesAsText(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// EXPECT_TRUE records a failure but carries on, so a text that does not decode yields an empty
// vector instead of dereferencing an empty optional.
std::vector<std::uint8_t> decoded(const std::string& base64) {
  auto bytes = base64Decode(base64);
  EXPECT_TRUE(bytes) << base64;
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// The low byte goes first whatever the host's byte order: U+00FC becomes FC 00.
std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The static files are read by every test and must not be changed by one. home_ is declared before
// privateHome_, which is built from it and so is also destroyed first.
class CryptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new test::TempDir;
    test::makeCert(*files_, {.name = "alice", .subject = "/C=DE/O=Org/CN=Alice"});
    test::makeCert(*files_, {.name = "bob", .subject = "/C=DE/O=Org/CN=Bob", .serial = "0x0B0B"});
    // An elliptic curve key cannot encrypt a content key the way RSA does, which gives a
    // well-formed certificate that is still no usable recipient.
    test::run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Ec"
        " -keyout " +
        files_->file("ec.key") + " -out " + files_->file("ec.pem"));
    // A bundle that carries Alice twice, and one that carries no certificate.
    test::run("openssl crl2pkcs7 -nocrl -outform DER -certfile " + files_->file("alice.pem") +
              " -certfile " + files_->file("bob.pem") + " -certfile " + files_->file("alice.pem") +
              " -out " + files_->file("bundle.p7b"));
    test::run("openssl pkcs12 -export -inkey " + files_->file("bob.key") + " -in " +
              files_->file("bob.pem") + " -passout pass:pw1234 -out " + files_->file("bob.pfx"));
  }
  static void TearDownTestSuite() { delete files_; }

  std::string base64Of(const std::string& file) {
    return *base64Encode(test::readBytes(files_->file(file)));
  }
  std::string pem(const std::string& file) {
    const auto bytes = test::readBytes(files_->file(file));
    return {bytes.begin(), bytes.end()};
  }

  // A certificate in the personal store with a key in a container that does not let it out:
  // its own key, or another's.
  void storeWithKey(const std::string& certificate, const std::string& keyOf,
                    std::uint32_t keyFlags = 0) {
    // The ASSERT checks here leave only this helper, not the calling test, and they need it to
    // return void.
    FILE* file = std::fopen(files_->file(keyOf + ".key").c_str(), "r");
    ASSERT_NE(file, nullptr);
    const ossl::Ptr<EVP_PKEY> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    // The file is closed before the key is checked, so a key that cannot be read does not leave it
    // open.
    std::fclose(file);
    ASSERT_TRUE(key);
    const std::string container = certificate + "-container";
    // The certificate finds its key only by the container name, provider, type and key slot
    // recorded with it, so those values must match the ones used for the import.
    platform::createKeyContainer(kProvider, 1, container)
        ->importPrivateKey(platform::AT_KEYEXCHANGE, *key, keyFlags);
    platform::openSystemStore("MY")->add(
        {test::readBytes(files_->file(certificate + ".der")),
         platform::KeyProviderInfo{container, kProvider, 1, 0, platform::AT_KEYEXCHANGE},
         std::nullopt},
        platform::AddDisposition::Always);
  }
  void storeAliceWithKey() { storeWithKey("alice", "alice"); }

  // The envelope decrypted by openssl cms for one recipient.
  std::string openWithOpenssl(const std::string& envelope, const std::string& who) {
    test::writeText(work_.file("envelope.der"), bytesAsText(decoded(envelope)));
    // The previous output is removed first; otherwise a failed decryption could pass on the text
    // left by the recipient before.
    std::remove(work_.file("opened").c_str());
    test::run("openssl cms -decrypt -binary -inform DER" + std::string(kLegacy) + " -in " +
              work_.file("envelope.der") + " -recip " + files_->file(who + ".pem") + " -inkey " +
              files_->file(who + ".key") + " -out " + work_.file("opened"));
    return bytesAsText(test::readBytes(work_.file("opened")));
  }

  std::string printed(const std::string& envelope) {
    test::writeText(work_.file("printed.der"), bytesAsText(decoded(envelope)));
    return test::outputOf("openssl cms -cmsout -print -inform DER -in " +
                          work_.file("printed.der"));
  }

  static test::TempDir* files_;
  test::TempDir work_;
  test::TempDir home_;
  test::PrivateHome privateHome_{home_};
  Component component_{kPrimaryBuild};
};

test::TempDir* CryptTest::files_ = nullptr;

// The algorithm number picks the family and the key length picks the variant: 1 takes 8 bytes for
// DES, while 0 takes 16 bytes for two-key or 24 bytes for three-key 3DES.
TEST_F(CryptTest, SymEncryptAgreesWithOpensslEncForEachCipher) {
  struct Case {
    const char* key;
    std::int32_t algorithm;
    const char* opensslCipher;
  };
  const Case cases[] = {
      {"0123456789abcdef", 1, "-des-cbc"},
      {"0123456789ABCDEFFEDCBA9876543210", 0, "-des-ede-cbc"},
      {kKey24, 0, "-des-ede3-cbc"},
  };
  const std::u16string text = u"Gr\u00FC\u00DFe, 8 bytes+";
  for (const auto& c : cases) {
    for (const std::int32_t flags : {0, 0x800}) {
      // Flag 0x800 encrypts the text as UTF-8 and 0 as UTF-16LE. The 15 characters here are 17
      // bytes in the first form and 30 in the second, so both passes need padding.
      const std::string plain = flags ? platform::toUtf8(text) : utf16le(text);
      test::writeText(work_.file("plain"), plain);
      // With -nosalt and an explicit key and IV, openssl writes bare ciphertext without a header,
      // so the two results can be compared byte for byte.
      test::run("openssl enc " + std::string(c.opensslCipher) + kLegacy + " -nosalt -K " + c.key +
                " -iv 0000000000000000 -in " + work_.file("plain") + " -out " +
                work_.file("cipher"));
      const std::string encrypted = SymEncrypt(component_, text, c.key, c.algorithm, flags);
      EXPECT_EQ(component_.errorCode, 0) << c.opensslCipher;
      EXPECT_EQ(decoded(encrypted), test::readBytes(work_.file("cipher")))
          << c.opensslCipher << " " << flags;
      // Decryption returns UTF-8 under either flag; the flag only says how the decrypted bytes are
      // to be read.
      EXPECT_EQ(SymDecrypt(component_, encrypted, c.key, c.algorithm, flags),
                platform::toUtf8(text));
    }
  }
  // Eight characters: 16 UTF-16 bytes and a whole padding block, or 8 narrow bytes.
  EXPECT_EQ(decoded(SymEncrypt(component_, u"abcdefgh", kKey24, 0, 0)).size(), 24u);
  // 24 bytes are exactly 32 Base64 characters, so the result has no line breaks and no trailing
  // newline.
  EXPECT_EQ(SymEncrypt(component_, u"abcdefgh", kKey24, 0, 0).size(), 32u);
  EXPECT_EQ(decoded(SymEncrypt(component_, u"abcdefgh", kKey24, 0, 0x800)).size(), 16u);
}

// Texts longer than the slices the cipher is run in, around their bounds (49152 bytes), give
// the Base64 that `openssl enc -a -A` writes for the same bytes.
TEST_F(CryptTest, LongTextsAgreeWithOpensslAcrossSlices) {
  // Padding moves the bounds: 49151 bytes grow to 49152, but 49152 grow to 49160, because a full
  // last block gets a whole block of padding. 98309 is two slices and 5 bytes.
  for (const std::size_t length : {49151u, 49152u, 49153u, 49159u, 98304u + 5u, 300000u}) {
    std::u16string text(length, u'a');
    // The characters run from '!' to 'z', one UTF-8 byte each, so the character count is the byte
    // count. The pattern repeats every 90 bytes and 49152 is not a multiple of 90, so neighbouring
    // slices differ and a swapped or repeated one would show.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'!' + i % 90);
    const std::string plain = platform::toUtf8(text);
    test::writeText(work_.file("long"), plain);
    const std::string expected =
        test::outputOf("openssl enc -des-ede3-cbc -a -A -nosalt -K " + std::string(kKey24) +
                       " -iv 0000000000000000 -in " + work_.file("long"));
    const std::string encrypted = SymEncrypt(component_, text, kKey24, 0, 0x800);
    EXPECT_EQ(component_.errorCode, 0) << length;
    // Trailing newlines from the command are cut off. If it printed nothing, npos + 1 wraps to 0
    // and the expected text is empty, which fails against any real result.
    EXPECT_EQ(encrypted, expected.substr(0, expected.find_last_not_of('\n') + 1)) << length;
    EXPECT_EQ(SymDecrypt(component_, encrypted, kKey24, 0, 0x800), plain) << length;
  }
}

TEST_F(CryptTest, SymmetricFailures) {
  // The table below keeps pointers into this string, so it must outlive the table and stay
  // unchanged.
  const std::string good = SymEncrypt(component_, u"secret", kKey24, 0, 0);
  struct Case {
    const char* what;
    bool encrypt;
    const char* input;
    const char* key;
    std::int32_t algorithm;
    std::int32_t code;
  };
  // A key that is empty, of odd length or not hex gives 5005, while a well-formed key of the wrong
  // length for its cipher gives 9003. Keep the "other key" row last, because the status check
  // after the loop reads what that call left behind.
  const Case cases[] = {
      {"empty text", true, "", kKey24, 0, 5005},
      {"empty key", true, "x", "", 0, 5005},
      {"odd key", true, "x", "012", 0, 5005},
      {"not hex", true, "x", "0123456789abcdeg", 1, 5005},
      {"16 bytes for DES", true, "x", "0123456789ABCDEF0123456789ABCDEF", 1, 9003},
      {"8 bytes for 3DES", true, "x", "0123456789ABCDEF", 0, 9003},
      {"algorithm 3", true, "x", kKey24, 3, 9001},
      {"empty cipher", false, "", kKey24, 0, 5005},
      {"not Base64", false, "***", kKey24, 0, 9002},
      {"algorithm -1", false, good.c_str(), kKey24, -1, 9001},
      {"other key", false, good.c_str(), "FFFFFFFFFFFFFFFF0123456789ABCDEF0011223344556677", 0,
       9005},
  };
  for (const auto& c : cases) {
    const std::string result =
        c.encrypt ? SymEncrypt(component_, platform::toUtf16(c.input), c.key, c.algorithm, 0)
                  : SymDecrypt(component_, c.input, c.key, c.algorithm, 0);
    EXPECT_EQ(result, "") << c.what;
    EXPECT_EQ(component_.errorCode, c.code) << c.what;
  }
  EXPECT_NE(component_.capiErrorCode, 0u);  // the failed decryption's status
  // The flag stays set on the component, so this check comes last. The input is valid, which shows
  // that the mode alone causes the refusal.
  component_.ieProtectedMode = true;
  EXPECT_EQ(SymEncrypt(component_, u"x", kKey24, 0, 0), "");
  EXPECT_EQ(component_.errorCode, 1500);
}

TEST_F(CryptTest, EnvelopeOpensWithOpensslForEachRecipientAndCipher) {
  struct Case {
    std::int32_t algorithm;
    const char* oid;
  };
  // Algorithms 0 and 3 both give 3DES. The closing parenthesis keeps an identifier from matching a
  // longer one that starts with the same digits.
  const Case cases[] = {{1, "(1.3.14.3.2.7)"},
                        {2, "(1.2.840.113549.3.4)"},
                        {0, "(1.2.840.113549.3.7)"},
                        {3, "(1.2.840.113549.3.7)"}};
  const std::u16string text = u"Envelope \u00FC";
  for (const auto& c : cases) {
    const std::string envelope =
        CertEncryptPkcs7(component_, text, base64Of("bundle.p7b"), c.algorithm, 0);
    // Without an envelope the steps below would only produce misleading failures, so the test
    // stops here.
    ASSERT_EQ(component_.errorCode, 0) << c.algorithm;
    const std::string print = printed(envelope);
    EXPECT_NE(print.find(c.oid), std::string::npos) << c.algorithm;
    // Alice is in the bundle twice but addressed once.
    std::size_t recipients = 0;
    // Stepping one past each match keeps find from returning the same place again. The bundle
    // holds three certificates, but two recipients are expected.
    for (std::size_t at = 0; (at = print.find("d.issuerAndSerialNumber", at)) != std::string::npos;
         ++at) {
      ++recipients;
    }
    EXPECT_EQ(recipients, 2u) << c.algorithm;
    EXPECT_EQ(openWithOpenssl(envelope, "alice"), utf16le(text)) << c.algorithm;
    EXPECT_EQ(openWithOpenssl(envelope, "bob"), utf16le(text)) << c.algorithm;
  }
  // A single bare certificate is accepted as well as a bundle, and 0x800 makes the content UTF-8.
  const std::string narrow = CertEncryptPkcs7(component_, text, base64Of("bob.der"), 0, 0x800);
  EXPECT_EQ(openWithOpenssl(narrow, "bob"), platform::toUtf8(text));
}

TEST_F(CryptTest, RecipientTextForms) {
  std::string crlf = pem("alice.pem");
  // The insertion moves the line feed to at + 1, so the search resumes two places on. A step of
  // one would find the same line feed forever.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) {
    crlf.insert(at, "\r");
  }
  const std::string bundlePem =
      "-----BEGIN PKCS #7-----\n" + base64Of("bundle.p7b") + "\n-----END PKCS #7-----\n";
  std::string otherMarker = pem("alice.pem");
  // 27 is the length of "-----BEGIN CERTIFICATE-----". Only the opening marker changes; the Base64
  // and the closing marker stay as they were.
  otherMarker.replace(0, 27, "-----BEGIN X509 CERTIFICATE-----");
  struct Case {
    const char* what;
    std::string recipient;
    std::int32_t code;
  };
  // A DER sequence starts with 0x30, whose top six bits are 001100, or 12, which Base64 writes as
  // M. "QUJD" is valid Base64 but lacks that letter. The five-byte sequence, which holds just the
  // integer 1, has it and fails only when it is parsed. The EC certificate parses and fails later
  // still, hence its different code.
  const Case cases[] = {
      {"PEM with CR LF", crlf, 0},
      {"PKCS #7 PEM", bundlePem, 0},
      {"other PEM marker", otherMarker, 5040},
      {"empty", "", 5005},
      {"not starting with M", "QUJD", 5040},
      {"not Base64", "M***", 5040},
      {"neither certificate nor message",
       *base64Encode(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01}), 5040},
      {"EC key cannot take a content key", pem("ec.pem"), 9004},
  };
  for (const auto& c : cases) {
    const std::string result = CertEncryptPkcs7(component_, u"x", c.recipient, 0, 0);
    EXPECT_EQ(component_.errorCode, c.code) << c.what;
    // The result must be empty exactly when the code is not zero, so a failure may not hand back a
    // partial envelope.
    EXPECT_EQ(result.empty(), c.code != 0) << c.what;
  }
  EXPECT_EQ(CertEncryptPkcs7(component_, u"", base64Of("alice.der"), 0, 0), "");
  EXPECT_EQ(component_.errorCode, 5005);
}

TEST_F(CryptTest, DecryptWithThePersonalStoreKeyShowsNoDialog) {
  storeAliceWithKey();
  // No answers are queued, and the last check demands that no dialog was even asked for. The
  // override refers to this object, so the object is declared first.
  platform::ui::ScriptedUserInterface ui;
  const platform::ui::UserInterfaceOverride scripted(ui);
  const std::u16string text = u"for Alice \u00E9";
  for (const std::int32_t algorithm : {1, 2, 0}) {
    const std::string envelope =
        CertEncryptPkcs7(component_, text, base64Of("alice.der"), algorithm, 0);
    // The decrypting call is not told the algorithm; it has to take it from the envelope.
    EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), platform::toUtf8(text)) << algorithm;
    EXPECT_EQ(component_.errorCode, 0);
  }
  // An envelope that openssl made, read as narrow text.
  test::writeText(work_.file("plain"), "from openssl");
  test::run("openssl cms -encrypt -binary -des3 -outform DER -in " + work_.file("plain") +
            " -out " + work_.file("envelope.der") + " " + files_->file("alice.pem"));
  EXPECT_EQ(CertDecryptPkcs7(component_, *base64Encode(test::readBytes(work_.file("envelope.der"))),
                             0x800),
            "from openssl");
  EXPECT_TRUE(ui.shown().empty());
}

TEST_F(CryptTest, AUserProtectedKeyDecryptsOnlyOnceTheUserConfirms) {
  // CRYPT_USER_PROTECTED marks the key itself, so the envelope and the decrypting call are the
  // same as for an unprotected key.
  storeWithKey("alice", "alice", platform::CRYPT_USER_PROTECTED);
  const std::string envelope =
      CertEncryptPkcs7(component_, u"for Alice", base64Of("alice.der"), 1, 0);
  platform::ui::ScriptedUserInterface ui;
  const platform::ui::UserInterfaceOverride scripted(ui);
  ui.answerForm([](platform::ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kProtectedKeyDialog);
    EXPECT_EQ(person.form().control(dialogs::kProtectedKeyQuestion).caption,
              "A page asks to decrypt with the protected private key of this certificate.");
    person.press(dialogs::kOk);
  });
  EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), "for Alice");
  // The consent given for the first call does not carry over: the same envelope asks again, and
  // this time the refusal yields 5070.
  ui.answerForm([](platform::ui::ScriptedForm& person) { person.press(dialogs::kCancel); });
  EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), "");
  EXPECT_EQ(component_.errorCode, 5070);
  EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), "");  // no answer left: no dialog
  EXPECT_EQ(component_.errorCode, 5002);
  // The third request is counted too, although it found no answer. Its code, 5002, tells it from a
  // refusal by the user.
  EXPECT_EQ(ui.shown().size(), 3u) << "each use asks; nothing falls back to a PFX file";
}

// Dialog 202 as a person fills it in.
platform::ui::FormScript choosePfx(const std::string& path, const std::string& password) {
  // The path and password are captured by copy because the script runs later, when the references
  // passed to choosePfx may no longer be valid.
  return [=](platform::ui::ScriptedForm& form) {
    EXPECT_EQ(form.form().id, dialogs::kPfxFileDialog);
    form.type(dialogs::kControl302, path);
    form.type(dialogs::kControl303, password);
    form.press(dialogs::kOk);
  };
}

TEST_F(CryptTest, WithoutAStoreKeyThePfxFileTheUserNamesDecrypts) {
  // The store holds Alice's key but the envelope is for Bob, so the search has something to pass
  // over before the user is asked for a file.
  storeAliceWithKey();
  const std::string envelope = CertEncryptPkcs7(component_, u"for Bob", base64Of("bob.der"), 0, 0);
  platform::ui::ScriptedUserInterface ui;
  const platform::ui::UserInterfaceOverride scripted(ui);
  ui.answerForm(choosePfx(files_->file("bob.pfx"), "pw1234"));
  EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), "for Bob");
  EXPECT_EQ(component_.errorCode, 0);
  // Using the PFX must leave no key container behind, so the list has to be the same as before the
  // call.
  const auto containers = platform::keyContainerNames();
  EXPECT_EQ(containers, std::vector<std::string>{"alice-container"});  // the PFX's key is gone

  ui.answerForm(choosePfx(files_->file("bob.pfx"), "wrong"));
  // A wrong password fails at once with its own code; the dialog is not shown again for another
  // try.
  EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), "");
  EXPECT_EQ(component_.errorCode, 5010);
  EXPECT_EQ(component_.capiErrorCode, 86u);
  ui.answerForm([](platform::ui::ScriptedForm& form) { form.press(dialogs::kCancel); });
  EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), "");
  EXPECT_EQ(component_.errorCode, 5070);
  // A PFX file that holds none of the recipients.
  test::run("openssl pkcs12 -export -inkey " + files_->file("alice.key") + " -in " +
            files_->file("alice.pem") + " -passout pass:pw -out " + work_.file("alice.pfx"));
  const std::string forBob = CertEncryptPkcs7(component_, u"x", base64Of("bob.der"), 0, 0);
  // This file opens with its password but holds only Alice's key, so the failure is a missing
  // recipient, 9006, rather than a bad password, 5010.
  ui.answerForm(choosePfx(work_.file("alice.pfx"), "pw"));
  EXPECT_EQ(CertDecryptPkcs7(component_, forBob, 0), "");
  EXPECT_EQ(component_.errorCode, 9006);
}

TEST_F(CryptTest, DecryptFailures) {
  storeAliceWithKey();
  const std::string envelope = CertEncryptPkcs7(component_, u"x", base64Of("alice.der"), 0, 0);
  // The envelope ends with the IV (04 08 ...) and the one 3DES block of "x" (80 08 ...).
  // Damaging the IV's last byte turns the block's last byte, its padding, into a value no
  // padding has; damaging the block itself would leave valid padding one time in 256.
  auto damaged = decoded(envelope);
  // Counted from the end, 20 bytes are the IV's two header bytes, the 8-byte IV, the block's two
  // header bytes and the 8-byte block. The IV therefore ends at end - 11.
  const std::size_t end = damaged.size();
  ASSERT_GE(end, 20u);
  // These checks pin the layout before anything is damaged; if the encoding changed, the test
  // would stop here instead of damaging some other byte.
  ASSERT_EQ(damaged[end - 10], 0x80);
  ASSERT_EQ(damaged[end - 9], 0x08);
  ASSERT_EQ(damaged[end - 20], 0x04);
  ASSERT_EQ(damaged[end - 19], 0x08);
  // In CBC the IV is XORed into the first decrypted block. "x" is 78 00 in UTF-16LE, followed by
  // six padding bytes of 06; 06 ^ 55 is 53, far above the largest valid padding of 8.
  damaged[end - 11] ^= 0x55;
  struct Case {
    const char* what;
    std::string cipher;
    std::int32_t code;
  };
  // The bundle is a PKCS #7 message of the wrong kind and gets 5042, while a bare certificate is
  // no such message at all and gets 9005.
  const Case cases[] = {
      {"empty", "", 5005},
      {"not Base64", "#", 9002},
      {"signed data, not an envelope", base64Of("bundle.p7b"), 5042},
      {"not a message", base64Of("alice.der"), 9005},
      {"damaged content", *base64Encode(damaged), 9005},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CertDecryptPkcs7(component_, c.cipher, 0), "") << c.what;
    EXPECT_EQ(component_.errorCode, c.code) << c.what;
  }
  // Bob's certificate whose container holds another key.
  storeWithKey("bob", "alice");
  EXPECT_EQ(CertDecryptPkcs7(component_,
                             CertEncryptPkcs7(component_, u"x", base64Of("bob.der"), 0, 0), 0),
            "");
  EXPECT_EQ(component_.errorCode, 5017);
  // The envelope is the undamaged one that Alice's stored key fits, so only the mode can cause the
  // refusal.
  component_.ieProtectedMode = true;
  EXPECT_EQ(CertDecryptPkcs7(component_, envelope, 0), "");
  EXPECT_EQ(component_.errorCode, 1500);
}

}  // namespace
}  // namespace capicomp
