/*
 * Signs short texts with SignPkcs1 and SignPkcs7 and judges the results independently, through the
 * openssl command line or by parsing the message with libcrypto. A signing test first describes a
 * signer in a Component, either a store entry or a PFX file, then calls a signing function with a
 * set of flags and reads the returned text together with errorCode. Answers to dialogs are queued
 * in a scripted interface before the call that shows the form. The store and key containers
 * outlive any one component, so tests that alter a store entry have to put it back themselves.
 */
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/pfxops/pfx_password_change.h"
#include "capicomp/sign/sign_pkcs1.h"
#include "capicomp/sign/sign_pkcs7.h"
#include "capicomp/sign/signing_content.h"
#include "capicomp/signer/remembered_signer.h"
#include "capicomp/state/base64.h"
#include "platform/ossl.h"
#include "platform/store/key_container.h"
#include "platform/text.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "signer_fixture.h"

namespace capicomp {
namespace {

namespace ui = platform::ui;
using Bytes = std::vector<std::uint8_t>;

// Two characters lie outside Latin script, so the two encodings of the text differ clearly: its 22
// UTF-16 units take 44 bytes, while the UTF-8 form takes 26.
const std::u16string kText = u"Hello, \u4E16\u754C: signed text";

// Text that does not decode turns into no bytes, so a bad signature shows up as a wrong size or a
// failed parse in the test that uses it.
Bytes fromBase64(const std::string& text) { return base64Decode(text).value_or(Bytes{}); }

// Reads two digits per byte, so "0A1B" gives 0x0A and 0x1B. A last odd digit is dropped, which is
// why callers check the text length or the byte count as well.
Bytes fromHex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Gives each test its own home and a fresh component of the primary build; tests that need the
// second build or a clean error state create further components locally.
class SignTest : public ::testing::Test {
 protected:
  // The certificates are generated on the first call in the process and reused afterwards, so only
  // one test pays for the openssl runs.
  void SetUp() override {
    test::sharedCertificates();
    component_ = std::make_unique<Component>(kPrimaryBuild);
  }

  // Scratch files belong under file(), in this test's home. The directory behind cert() is shared
  // by the tests, so a file changed there would affect later ones.
  std::string file(const std::string& name) const { return home_.dir().file(name); }
  std::string cert(const std::string& name) const { return test::sharedCertificates().file(name); }
  // Copies by range rather than as a C string, because UTF-16 content holds zero bytes that must
  // reach the file. The path is returned so that the call can feed a command line.
  std::string write(const std::string& name, const Bytes& bytes) const {
    test::writeText(file(name), std::string(bytes.begin(), bytes.end()));
    return file(name);
  }

  // openssl's verdict on a message of SignPkcs7 over `content`.
  bool cmsVerifies(const std::string& base64, const Bytes& content, bool detached,
                   const std::string& extra = "") const {
    // A failed signing call returns an empty text, which becomes an empty file here; openssl
    // cannot parse that, so the result is false.
    const std::string message = write("message.der", fromBase64(base64));
    const std::string data = write("content.bin", content);
    // -noverify skips only the check of the signer's certificate chain; signature and digest are
    // still checked. -binary keeps openssl from translating line ends in the content. A detached
    // message needs the content supplied, while for an embedded one the extracted bytes are
    // compared, which also proves that the message carries the right content.
    return test::run("openssl cms -verify -noverify -binary -inform DER -in " + message +
                     (detached ? " -content " + data : "") + " -out " + file("out.bin") + " " +
                     extra) &&
           (detached || test::readBytes(file("out.bin")) == content);
  }

  // Declared before component_, so it is destroyed after it and the home still exists while the
  // component is torn down.
  test::UserHome home_;
  std::unique_ptr<Component> component_;
};

// Turns each returned text back into the plain signature bytes and the exact input that openssl
// dgst expects, undoing whatever the flags changed about the output.
TEST_F(SignTest, Pkcs1SignaturesVerifyWithOpenssl) {
  test::chooseStoreSigner(*component_, test::installInPersonalStore("alice"));
  struct Case {
    std::int32_t flags;
    // Passed straight to openssl dgst, which hashes the content file itself before checking the
    // signature.
    const char* digest;
    bool overMd5;  // the signed digest is SHA-1 of the content's MD5
  };
  // The last row combines three flags: 0x1900 is 0x1000, 0x800 and 0x100, so it expects an MD5
  // signature over the narrow bytes, returned as Base64.
  const Case cases[] = {
      {0x0, "-sha1", false},    {0x100, "-sha1", false}, {0x1000, "-md5", false},
      {0x2000, "-sha1", true},  {0x800, "-sha1", false}, {0x4100, "-sha1", false},
      {0x4000, "-sha1", false}, {0x1900, "-md5", false},
  };
  for (const auto& c : cases) {
    const std::string text = SignPkcs1(*component_, kText, c.flags);
    ASSERT_EQ(component_->errorCode, 0) << c.flags;
    Bytes signature = (c.flags & 0x100) != 0 ? fromBase64(text) : fromHex(text);
    // An RSA signature is as long as the modulus, so 256 bytes correspond to a 2048-bit key. Text
    // that failed to decode stops the test here.
    ASSERT_EQ(signature.size(), 256u) << c.flags;
    // Without 0x100 the text is hexadecimal: two digits for each of the 256 bytes, and upper case
    // only, which fromHex alone would not notice.
    if ((c.flags & 0x100) == 0) {
      EXPECT_EQ(text.size(), 512u);
      EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
      })) << text;
    }
    // With 0x4000 the signature comes in the opposite byte order. openssl wants the most
    // significant byte first, so it is reversed before the check.
    if ((c.flags & 0x4000) != 0) std::reverse(signature.begin(), signature.end());
    Bytes content = signingContent(kText, c.flags);
    // The 16 digest bytes take the place of the content, and openssl then applies SHA-1 to them,
    // so the value checked is SHA-1 of the MD5 of the text.
    if (c.overMd5) content = digestOf(platform::HashAlgorithm::Md5, content);
    write("content.bin", content);
    write("signature.bin", signature);
    EXPECT_TRUE(test::run(std::string("openssl dgst ") + c.digest + " -verify " +
                          cert("alice.pub") + " -signature " + file("signature.bin") + " " +
                          file("content.bin")))
        << c.flags;
  }
}

TEST_F(SignTest, TextIsSignedAsUtf16UnitsOrAsNarrowBytes) {
  // The low byte of each unit comes first: "A" is 0x41 0x00, with neither a byte order mark nor a
  // terminator.
  EXPECT_EQ(signingContent(u"AB", 0), (Bytes{0x41, 0x00, 0x42, 0x00}));
  EXPECT_EQ(signingContent(u"AB", 0x800), (Bytes{0x41, 0x42}));
  // Two bytes for U+00E9 show that the narrow form is UTF-8; a Latin-1 conversion would give the
  // single byte 0xE9.
  EXPECT_EQ(signingContent(u"\u00E9", 0x800), (Bytes{0xC3, 0xA9}));
}

TEST_F(SignTest, Pkcs7MessagesVerifyWithOpenssl) {
  test::chooseStoreSigner(*component_, test::installInPersonalStore("alice"));
  // Needed for the row with 0x100, whose message carries no certificate: openssl must then be
  // handed the signer's certificate to find the public key.
  const std::string certfile = "-certfile " + cert("alice.pem");
  struct Case {
    std::int32_t flags;
    // Only a marker: any non-empty text makes the loop pass certfile to openssl, and the text
    // itself is not used.
    const char* extra;
  };
  const Case cases[] = {
      {0x0, ""},    {0x400, ""},  {0x2000, ""}, {0x2400, ""},
      {0x1000, ""}, {0x3400, ""}, {0x800, ""},  {0x100, "certfile"},
  };
  for (const auto& c : cases) {
    const std::string message = SignPkcs7(*component_, kText, c.flags);
    ASSERT_EQ(component_->errorCode, 0) << c.flags;
    // The Base64 must be one unbroken line, unlike the wrapped form that PEM uses.
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
    // The expected content is signingContent itself, even with 0x2000; the extra MD5 step of the
    // SignPkcs1 test has no counterpart here.
    EXPECT_TRUE(cmsVerifies(message, signingContent(kText, c.flags), (c.flags & 0x400) != 0,
                            *c.extra ? certfile : ""))
        << c.flags;
    // The digest algorithm where SignedData and its SignerInfo name it: MD5 by the
    // md5WithRSAEncryption identifier, else SHA-1.
    const Bytes der = fromBase64(message);
    // d2i_PKCS7 moves the pointer it is given past the bytes it reads, so it gets a copy instead
    // of the vector's own pointer.
    const unsigned char* cursor = der.data();
    const ossl::Ptr<PKCS7> parsed(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_TRUE(parsed && PKCS7_type_is_signed(parsed.get())) << c.flags;
    const int digest = (c.flags & 0x1000) ? NID_md5WithRSAEncryption : NID_sha1;
    // Exactly one algorithm is required before element 0 is dereferenced; an assertion is used
    // because going on would read through a null pointer.
    ASSERT_EQ(sk_X509_ALGOR_num(parsed->d.sign->md_algs), 1);
    EXPECT_EQ(OBJ_obj2nid(sk_X509_ALGOR_value(parsed->d.sign->md_algs, 0)->algorithm), digest)
        << c.flags;
    const PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(parsed->d.sign->signer_info, 0);
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(OBJ_obj2nid(signer->digest_alg->algorithm), digest) << c.flags;
  }
}

// Pins the structure of a detached message field by field, since openssl would also accept
// messages with another layout.
TEST_F(SignTest, Pkcs7FieldsFollowTheMessageLayout) {
  test::chooseStoreSigner(*component_, test::installInPersonalStore("alice"));
  // The clock is read on both sides of the call, so a second that ticks over during signing does
  // not fail the test.
  const std::time_t before = std::time(nullptr);
  const Bytes der = fromBase64(SignPkcs7(*component_, kText, 0x2400));
  const std::time_t after = std::time(nullptr);
  const unsigned char* cursor = der.data();
  const ossl::Ptr<PKCS7> message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  ASSERT_TRUE(message);
  ASSERT_EQ(OBJ_obj2nid(message->type), NID_pkcs7_signed);
  const PKCS7_SIGNED* signedData = message->d.sign;
  EXPECT_EQ(ASN1_INTEGER_get(signedData->version), 1);
  EXPECT_EQ(signedData->contents->d.ptr, nullptr);  // detached
  EXPECT_EQ(sk_X509_num(signedData->cert), 1);
  EXPECT_EQ(signedData->crl, nullptr);
  ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(signedData->signer_info), 1);
  const PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signedData->signer_info, 0);
  EXPECT_EQ(ASN1_INTEGER_get(signer->version), 1);
  // The same serial number appears in the dialog tests as the text "0A1B".
  EXPECT_EQ(ASN1_INTEGER_get(signer->issuer_and_serial->serial), 0x0A1B);
  EXPECT_EQ(OBJ_obj2nid(signer->digest_alg->algorithm), NID_sha1);
  EXPECT_EQ(OBJ_obj2nid(signer->digest_enc_alg->algorithm), NID_rsaEncryption);
  std::vector<int> attributes;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer->auth_attr); ++i) {
    attributes.push_back(
        OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(signer->auth_attr, i))));
  }
  // The comparison includes the order. DER sorts the members of a SET OF by their encoding, and
  // here the length byte decides: the three attributes begin 30 18, 30 1C and 30 23.
  EXPECT_EQ(attributes, (std::vector<int>{NID_pkcs9_contentType, NID_pkcs9_signingTime,
                                          NID_pkcs9_messageDigest}));

  // The values, which a verifier need not judge: the content type is data, the signing time
  // is the UTC time of the call, and the digest is the SHA-1 of the signed bytes.
  const ASN1_TYPE* contentType = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
  // The type is checked first because value is a union, and reading the wrong member would
  // misinterpret the pointer.
  ASSERT_TRUE(contentType && contentType->type == V_ASN1_OBJECT);
  EXPECT_EQ(OBJ_obj2nid(contentType->value.object), NID_pkcs7_data);
  const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(signer, NID_pkcs9_signingTime);
  ASSERT_TRUE(signingTime && signingTime->type == V_ASN1_UTCTIME);
  // The length is taken from the ASN.1 string, so the comparison does not depend on a terminating
  // zero.
  const std::string time(reinterpret_cast<const char*>(signingTime->value.utctime->data),
                         static_cast<std::size_t>(signingTime->value.utctime->length));
  const auto utcText = [](std::time_t when) {
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    // Holds the 13 characters of YYMMDDHHMMSSZ and the terminator.
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &utc);
    return std::string(text);
  };
  EXPECT_TRUE(time == utcText(before) || time == utcText(after))
      << time << " is not the UTC time " << utcText(before);
  const ASN1_TYPE* digest = PKCS7_get_signed_attribute(signer, NID_pkcs9_messageDigest);
  ASSERT_TRUE(digest && digest->type == V_ASN1_OCTET_STRING);
  const Bytes content = signingContent(kText, 0x2400);
  // Hashed with libcrypto directly, so the expected value does not come from the signing code
  // under test.
  Bytes expected(SHA_DIGEST_LENGTH);
  SHA1(content.data(), content.size(), expected.data());
  EXPECT_EQ(Bytes(digest->value.octet_string->data,
                  digest->value.octet_string->data + digest->value.octet_string->length),
            expected);
}

TEST_F(SignTest, ChainGoesInWhenItIsSound) {
  const auto alice = test::installInPersonalStore("alice");
  // Lists the subject common names in the order in which the message holds the certificates. An
  // unreadable message and one without certificates both give an empty list, so the callers check
  // errorCode to tell them apart.
  const auto certificatesOf = [&](std::int32_t flags) {
    const Bytes der = fromBase64(SignPkcs7(*component_, kText, flags));
    const unsigned char* cursor = der.data();
    const ossl::Ptr<PKCS7> message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    std::vector<std::string> names;
    if (!message) return names;
    // The certificate field may be absent; sk_X509_num then returns -1 and the loop does not run.
    for (int i = 0; i < sk_X509_num(message->d.sign->cert); ++i) {
      char name[256];
      X509_NAME_get_text_by_NID(X509_get_subject_name(sk_X509_value(message->d.sign->cert, i)),
                                NID_commonName, name, sizeof name);
      names.push_back(name);
    }
    return names;
  };
  test::chooseStoreSigner(*component_, alice);
  // An authority that is known but not trusted as a root still makes a chain.
  test::addToStore("CA", "ca");
  // The signer's certificate comes first and its issuer after it.
  EXPECT_EQ(certificatesOf(0x200), (std::vector<std::string>{"Alice", "Root CA"}));
  EXPECT_EQ(component_->errorCode, 0);
  // 0x300 is 0x200 together with 0x100: leaving certificates out wins over adding the chain, and
  // the call still succeeds.
  EXPECT_EQ(certificatesOf(0x300), std::vector<std::string>{});
  EXPECT_EQ(component_->errorCode, 0);

  // A signer whose issuer is nowhere to be found has no chain.
  test::chooseStoreSigner(*component_, test::installInPersonalStore("stray"));
  // The issuer of this certificate was generated by the fixture but is not added to a store here.
  // The last check shows that the same signer works once no chain is asked for.
  EXPECT_EQ(SignPkcs7(*component_, kText, 0x200), "");
  EXPECT_EQ(component_->errorCode, 5202);
  EXPECT_NE(SignPkcs7(*component_, kText, 0x0), "");
}

// Runs each broken setup through both signing functions, because the two do not always report the
// same code for the same cause.
TEST_F(SignTest, FailuresGiveTheirCodeAndAnEmptyText) {
  const auto alice = test::installInPersonalStore("alice");
  auto personal = platform::openSystemStore("MY");
  struct Case {
    const char* what;
    // Prepares the fresh component and may also alter alice's store entry, which the loop restores
    // before the next run.
    std::function<void(Component&)> setUp;
    std::u16string content;
    // The expected errorCode of each function; 0 means that the call must succeed and return a
    // text.
    std::int32_t pkcs1;
    std::int32_t pkcs7;
  };
  const Case cases[] = {
      {"no signer", [](Component&) {}, kText, 5067, 5067},
      {"empty content", [&](Component& c) { test::chooseStoreSigner(c, alice); }, u"", 5005, 5005},
      {"unknown media",
       [&](Component& c) {
         test::chooseStoreSigner(c, alice);
         c.signerMedia = 3;
       },
       kText, 5067, 5067},
      {"not in the store",
       [&](Component& c) {
         test::chooseStoreSigner(c, alice);
         // Has the length of a SHA-1 thumbprint in hexadecimal but belongs to no entry in the
         // store.
         c.signerCertHash = std::string(40, 'A');
       },
       kText, 5067, 5067},
      {"certificate does not decode",
       [&](Component& c) {
         test::chooseStoreSigner(c, alice);
         // Only the certificate bytes are replaced, while the hash still names alice. SignPkcs1 is
         // therefore expected to succeed, and only SignPkcs7 fails.
         c.signerCertBytes.assign(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
       },
       kText, 0, 5040},
      {"no key-provider information",
       [&](Component& c) {
         test::chooseStoreSigner(c, alice);
         personal->setKeyProviderInfo(alice.id, std::nullopt);
       },
       kText, 5206, 5061},
      {"key container gone",
       [&](Component& c) {
         test::chooseStoreSigner(c, alice);
         // A copy is edited, so alice keeps the original information from which the loop restores
         // the entry.
         auto info = *alice.certificate.keyProviderInfo;
         info.container = "gone";
         personal->setKeyProviderInfo(alice.id, info);
       },
       kText, 5206, 5206},
      {"card provider without its card",
       [&](Component& c) {
         test::chooseStoreSigner(c, alice);
         auto info = *alice.certificate.keyProviderInfo;
         info.providerName = "Vendor Smart Card CSP";
         personal->setKeyProviderInfo(alice.id, info);
       },
       kText, 5225, 5225},
  };
  for (const auto& c : cases) {
    for (const bool pkcs7 : {false, true}) {
      Component component(kPrimaryBuild);
      // The store entry is shared by all runs, so it is reset before setUp; otherwise a case would
      // start from the changes of the one before it.
      personal->setKeyProviderInfo(alice.id, alice.certificate.keyProviderInfo);
      c.setUp(component);
      const std::string text =
          pkcs7 ? SignPkcs7(component, c.content, 0) : SignPkcs1(component, c.content, 0);
      const std::int32_t expected = pkcs7 ? c.pkcs7 : c.pkcs1;
      EXPECT_EQ(component.errorCode, expected) << c.what << (pkcs7 ? " pkcs7" : " pkcs1");
      // Ties the two results together: the text is empty exactly when an error is expected.
      EXPECT_EQ(text.empty(), expected != 0) << c.what;
    }
  }
}

TEST_F(SignTest, PfxSignerSignsFromItsFileAndLeavesNoKey) {
  const std::string pfx = test::sharedPfx("alice", "pw1234");
  const auto aliceDer = test::readBytes(cert("alice.der"));
  const auto choosePfx = [&](Component& c, const std::string& password) {
    c.signerMedia = 2;
    // parent_path() drops the final separator, so it is added back to keep directory and file name
    // ready to be joined.
    c.signerCertFilePath = std::filesystem::path(pfx).parent_path().string() + "/";
    c.signerCertFileName = std::filesystem::path(pfx).filename().string();
    c.signerCertPasswd = password;
    c.signerCertHash = test::thumbprintText(aliceDer);
    c.signerCertBytes.assign(aliceDer);
  };
  choosePfx(*component_, "pw1234");
  EXPECT_TRUE(cmsVerifies(SignPkcs7(*component_, kText, 0), signingContent(kText, 0), false));
  EXPECT_NE(SignPkcs1(*component_, kText, 0), "");
  // Both signatures above needed the private key from the file; no key container may remain once
  // they are done.
  EXPECT_TRUE(platform::keyContainerNames().empty());

  choosePfx(*component_, "wrong");
  EXPECT_EQ(SignPkcs7(*component_, kText, 0), "");
  EXPECT_EQ(component_->errorCode, 5208);

  for (const auto* profile : {&kPrimaryBuild, &kSecondBuild}) {
    Component component(*profile);
    choosePfx(component, "pw1234");
    component.signerCertFileName = "missing.pfx";
    EXPECT_EQ(SignPkcs1(component, kText, 0), "");
    // The two builds report a missing PFX file with different codes, so the expected value depends
    // on the profile.
    EXPECT_EQ(component.errorCode, profile == &kPrimaryBuild ? 5401 : 1102);
  }
}

TEST_F(SignTest, ConfirmationDialogShowsTheTextAndTheSigner) {
  test::chooseStoreSigner(*component_, test::installInPersonalStore("alice"));
  ui::ScriptedUserInterface ui;
  // The override refers to ui and is declared after it, so it ends before ui is destroyed.
  const ui::UserInterfaceOverride useIt(ui);
  // The handler is only queued here and runs when SignPkcs1 shows its form; each queued handler
  // answers one form.
  ui.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kSignConfirmDialog);
    EXPECT_EQ(person.text(dialogs::kControl301), platform::toUtf8(kText));
    EXPECT_EQ(person.text(dialogs::kControl302), "0A1B");
    EXPECT_EQ(person.text(dialogs::kControl303), "Alice");
    EXPECT_TRUE(person.press(dialogs::kOk));
  });
  EXPECT_NE(SignPkcs1(*component_, kText, 0x8000), "");
  // Refusing and being unable to ask are kept apart: Cancel gives 5070, while a form with no
  // queued answer gives 5002.
  ui.answerForm([](ui::ScriptedForm& person) { person.press(dialogs::kCancel); });
  EXPECT_EQ(SignPkcs7(*component_, kText, 0x8000), "");
  EXPECT_EQ(component_->errorCode, 5070);
  // No answer left: no dialog can be shown.
  EXPECT_EQ(SignPkcs1(*component_, kText, 0x8000), "");
  EXPECT_EQ(component_->errorCode, 5002);
}

TEST_F(SignTest, AUserProtectedKeyIsConfirmedBeforeEachSignature) {
  test::chooseStoreSigner(*component_, test::installInPersonalStore(
                                           "alice", {.keyFlags = platform::CRYPT_EXPORTABLE |
                                                                 platform::CRYPT_USER_PROTECTED}));
  ui::ScriptedUserInterface ui;
  const ui::UserInterfaceOverride useIt(ui);
  // Queues one answer for each of the two signing calls below. If a confirmation were remembered
  // after the first call, only one form would be shown and the count would fail.
  for (int i = 0; i < 2; ++i) {
    ui.answerForm([](ui::ScriptedForm& person) {
      EXPECT_EQ(person.form().id, dialogs::kProtectedKeyDialog);
      EXPECT_EQ(person.form().title, "Protected private key");
      EXPECT_EQ(person.form().control(dialogs::kProtectedKeyQuestion).caption,
                "A page asks to sign with the protected private key of this certificate.");
      EXPECT_EQ(person.text(dialogs::kProtectedKeyCommonName), "Alice");
      EXPECT_EQ(person.text(dialogs::kProtectedKeySerial), "0A1B");
      EXPECT_TRUE(person.press(dialogs::kOk));
    });
  }
  // The flags are 0, so the form is caused by the key's own protection and not by the 0x8000
  // confirmation.
  EXPECT_NE(SignPkcs1(*component_, kText, 0), "");
  EXPECT_NE(SignPkcs7(*component_, kText, 0), "");
  EXPECT_EQ(ui.shown().size(), 2u) << "asked before each use";
  ui.answerForm([](ui::ScriptedForm& person) { person.press(dialogs::kCancel); });
  EXPECT_EQ(SignPkcs7(*component_, kText, 0), "");
  EXPECT_EQ(component_->errorCode, 5070);
  EXPECT_EQ(SignPkcs1(*component_, kText, 0), "");  // no answer left: no dialog can be shown
  EXPECT_EQ(component_->errorCode, 5002);

  // The older build asks in its own language.
  Component older(kSecondBuild);
  test::chooseStoreSigner(
      older, test::installInPersonalStore("alice", {.keyFlags = platform::CRYPT_USER_PROTECTED}));
  ui.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().title, "受保護的私密金鑰");
    EXPECT_EQ(person.form().control(dialogs::kProtectedKeyQuestion).caption,
              "網頁要求使用此憑證受保護的私密金鑰進行簽章。");
    EXPECT_TRUE(person.press(dialogs::kOk));
  });
  EXPECT_NE(SignPkcs1(older, kText, 0), "");
}

// Changes the password of `file` in a forked process with a component of its own; the exit
// status is 0 when the change succeeded.
int changePasswordElsewhere(const std::string& directory, const std::string& file, const char* from,
                            const char* to, std::int32_t updateSigner) {
  const pid_t pid = ::fork();
  // The child works on a copy of the test process. Leaving through _exit skips the rest of the
  // test and the static destructors, and does not flush output buffers inherited from the parent a
  // second time.
  if (pid == 0) {
    Component component(kPrimaryBuild);
    ::_exit(ChangePfxPasswdEx(component, directory, file, from, to, updateSigner, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  // A child that was killed by a signal gives -1, which stays distinct from 1, the status for a
  // change that was refused.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SignTest, RememberedPfxSignerSignsAfterItsPasswordChangedElsewhere) {
  // The password change rewrites the file, so the test works on a copy and leaves the shared PFX
  // with its old password.
  std::filesystem::copy_file(test::sharedPfx("alice", "old-pw"), file("alice.pfx"));
  const auto aliceDer = test::readBytes(cert("alice.der"));
  component_->signerMedia = 2;
  component_->signerCertFilePath = home_.dir().path();
  component_->signerCertFileName = "alice.pfx";
  component_->signerCertPasswd = "old-pw";
  component_->signerCertHash = test::thumbprintText(aliceDer);
  component_->signerCertBytes.assign(aliceDer);
  // Must come before the first change in the other process, which can only update a signer that
  // has already been remembered.
  rememberSigner(*component_);

  ASSERT_EQ(changePasswordElsewhere(home_.dir().path(), "alice.pfx", "old-pw", "new-pw", 1), 0);
  // The component still holds "old-pw", which no longer opens the file. Success means that signing
  // picked up the new password from the remembered signer, and the next check shows that it did so
  // without touching the component's own field.
  EXPECT_TRUE(cmsVerifies(SignPkcs7(*component_, kText, 0), signingContent(kText, 0), false));
  EXPECT_EQ(component_->signerCertPasswd, "old-pw");

  // A change that does not update the remembered signer leaves it with a stale password.
  ASSERT_EQ(changePasswordElsewhere(home_.dir().path(), "alice.pfx", "new-pw", "third", 0), 0);
  EXPECT_EQ(SignPkcs7(*component_, kText, 0), "");
  EXPECT_EQ(component_->errorCode, 5208);
  EXPECT_TRUE(platform::keyContainerNames().empty());
}

}  // namespace
}  // namespace capicomp
