// The signing and digest operations on the real component state, with the SoftHSM2 token
// and with PFX files; every signature is checked with the openssl command line.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/sign/hash.h"
#include "pkcs11comp/sign/sign_pkcs1.h"
#include "pkcs11comp/sign/sign_pkcs7.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/token_layer.h"
#include "pkcs11comp/verify/verify_pkcs7.h"
#include "platform/text.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "tests/pkcs11comp/sign/token_fixture.h"

namespace pkcs11comp {
namespace {

using testing::Bytes;
using testing::run;

// Lets the tests write UTF-8 literals and paths for entry points that take UTF-16.
std::u16string u(const std::string& text) { return platform::toUtf16(text); }

// Writes the DER behind a Base64 text to `path` with the openssl command line.
void writeBase64(const std::string& text, const std::string& path) {
  // The text is written without a line break, and -A makes openssl read it as one line. The ASSERT
  // below returns from this helper only: the calling test goes on after the failure is recorded.
  testing::writeFile(path + ".b64", text);
  const testing::CommandResult decoded =
      run("openssl base64 -d -A -in " + path + ".b64 -out " + path);
  ASSERT_EQ(decoded.status, 0) << decoded.output;
}

// One source of the signing key. The name also becomes the suffix of the generated test's name.
struct Mode {
  const char* name;
  const char* pfxFile;  // null: token mode
};

// Runs the same expectations against a token key and PFX keys, so a difference between the two
// signing paths shows up as a failure in one mode only.
class SignOperationsTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    const Mode mode = GetParam();
    // Entering a mode must also leave a certificate selected, because the next step decodes it.
    ASSERT_EQ(mode.pfxFile ? testing::enterPfxMode(mode.pfxFile) : testing::enterTokenMode(), 0)
        << GetErrorMsg();
    writeBase64(GetSelectedCertB64(), folder_.file("signer.der"));
    // Derives the public key from the selected certificate rather than from the key store. The
    // later dgst checks against pub.pem thus prove that the signing key belongs to that
    // certificate.
    ASSERT_EQ(run("openssl x509 -inform DER -in " + folder_.file("signer.der") + " -out " +
                  folder_.file("signer.pem") + " && openssl x509 -in " +
                  folder_.file("signer.pem") + " -pubkey -noout > " + folder_.file("pub.pem"))
                  .status,
              0);
  }

  // openssl cms -verify of pkcs7Result; the content it yields goes to content.bin.
  testing::CommandResult verifyResult(const std::string& extra = "") {
    // Rewrites p7.der from the current result on every call, and tests read that file afterwards.
    // -noverify skips only the certificate chain check, while the signature and digest are still
    // checked. -binary keeps openssl from converting line endings in the content.
    writeBase64(GetPKCS7Data(), folder_.file("p7.der"));
    return run("openssl cms -verify -noverify -binary -inform DER -in " + folder_.file("p7.der") +
               " " + extra + " -out " + folder_.file("content.bin"));
  }

  testing::TempFolder folder_;
};

TEST_P(SignOperationsTest, AttachedSignaturesEmbedTheSignedBytesAndVerify) {
  // A zero byte, 0xFF and a CR LF pair would expose code that stops at a terminator, decodes text
  // or translates line ends.
  testing::writeFile(folder_.file("in.bin"), Bytes{0x00, 0xFF, 0x10, 0x0D, 0x0A});
  // The lambdas capture nothing, so they convert to one plain function pointer type and hide the
  // different parameter types of the three calls. "A" must be embedded as 41 00 by the UTF-16LE
  // call, while the UTF-8 call keeps é as its two bytes C3 A9.
  const struct {
    const char* name;
    int (*sign)(const std::string&);
    std::string argument;
    Bytes embedded;
  } cases[] = {
      {"UTF-16LE", [](const std::string& a) { return SignPKCS7(u(a)); }, "A", {0x41, 0x00}},
      {"UTF-8",
       [](const std::string& a) { return SignPKCS7UTF8(u(a)); },
       "A\xC3\xA9",
       {0x41, 0xC3, 0xA9}},
      {"file",
       [](const std::string& a) { return SignPKCS7ByFile(a); },
       folder_.file("in.bin"),
       {0x00, 0xFF, 0x10, 0x0D, 0x0A}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.sign(c.argument), 0) << c.name << ": " << GetErrorMsg();
    EXPECT_EQ(GetErrorMsg(), "Success(0)");
    // This must come before the print command below, which reads the p7.der it writes.
    const testing::CommandResult verified = verifyResult();
    ASSERT_EQ(verified.status, 0) << c.name << ": " << verified.output;
    EXPECT_EQ(testing::readFile(folder_.file("content.bin")), c.embedded) << c.name;

    const std::string printed =
        run("openssl cms -cmsout -print -inform DER -in " + folder_.file("p7.der")).output;
    // Without signed attributes the signature is made directly over the content. The search text
    // includes openssl's exact indentation.
    EXPECT_NE(printed.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("algorithm: sha256"), std::string::npos) << printed;

    // Our own verification reads back what we signed and who signed it.
    ASSERT_EQ(VerifyPKCS7(GetPKCS7Data()), 0) << c.name << ": " << GetErrorMsg();
    // The content comes back as Base64 of the raw bytes, not as text: 41 00 is returned as "QQA=".
    EXPECT_EQ(GetVerifiedContent(), base64Encode(c.embedded)) << c.name;
    EXPECT_EQ(GetVerifiedCertB64(), GetSelectedCertB64()) << c.name;
    EXPECT_EQ(GetVerifiedCertSubject(), GetSelectedCertSubject()) << c.name;
  }
}

TEST_P(SignOperationsTest, BigFileSignatureIsDetachedWithThreeAttributes) {
  // 3 chunks and a tail: the streamed digest must cover every byte once.
  Bytes file(3 * 4096 + 123);
  // The product cut to a byte runs through all 256 values before it repeats: index 37 gives 259 -
  // 256 = 3. The file is 12411 bytes long, so its last read is a partial one.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  testing::writeFile(folder_.file("big.bin"), file);

  // Both the clock and UTCTime count whole seconds, so the signing time may equal either bound and
  // the comparisons below are inclusive.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(SignPKCS7ByBigFile(u(folder_.file("big.bin"))), 0) << GetErrorMsg();
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(GetErrorMsg(), "Success(0)");

  // A detached signature carries no content, so openssl has to be given the file to compute the
  // digest.
  const testing::CommandResult verified = verifyResult("-content " + folder_.file("big.bin"));
  ASSERT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verifyResult().status, 0) << "detached: nothing to verify without the file";

  // Read the structure back with OpenSSL's own decoder.
  const Bytes der = testing::readFile(folder_.file("p7.der"));
  // d2i_PKCS7 advances this pointer, so it must be a copy and not the buffer's own address.
  const unsigned char* in = der.data();
  ossl::Ptr<PKCS7> p7(d2i_PKCS7(nullptr, &in, static_cast<long>(der.size())));
  ASSERT_TRUE(p7);
  EXPECT_TRUE(PKCS7_get_detached(p7.get()));
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  // The signer info and its attributes belong to p7 and are not freed here.
  STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(si);
  ASSERT_EQ(sk_X509_ATTRIBUTE_num(attributes), 3);
  // This is also the DER order of a SET, which sorts by encoded bytes. The three attributes have
  // body lengths of 24, 28 and 35 bytes, so the length byte decides.
  const int order[] = {NID_pkcs9_contentType, NID_pkcs9_signingTime, NID_pkcs9_messageDigest};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(attributes, i))),
              order[i]);
  }
  ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
  ASSERT_EQ(signingTime->type, V_ASN1_UTCTIME);
  std::tm signedAt{};
  ASSERT_EQ(ASN1_TIME_to_tm(signingTime->value.utctime, &signedAt), 1);
  // timegm reads the fields as UTC. mktime would apply the local time zone and shift the result
  // out of the bounds.
  const std::time_t signedSeconds = timegm(&signedAt);
  EXPECT_GE(signedSeconds, before);
  EXPECT_LE(signedSeconds, after);
  ASN1_TYPE* digest = PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest);
  // Hashes the buffer in memory in one call, so the expected value does not depend on how the
  // component splits its reads.
  const Bytes fileSha1 = [&] {
    unsigned char md[20];
    SHA1(file.data(), file.size(), md);
    return Bytes(md, md + 20);
  }();
  EXPECT_EQ(Bytes(digest->value.octet_string->data,
                  digest->value.octet_string->data + digest->value.octet_string->length),
            fileSha1);

  // pkcs1Result is the signature over the attribute SET, checked by openssl dgst.
  unsigned char* set = nullptr;
  // Inside the message the attributes carry a context tag, but the signature is made over their
  // encoding with the SET tag. PKCS7_ATTR_VERIFY produces that form and keeps the order as
  // decoded. With set null, OpenSSL allocates the buffer, which is why it is freed below once
  // copied.
  const int setLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &set,
                                      ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  ASSERT_GT(setLength, 0);
  testing::writeFile(folder_.file("attributes.der"), Bytes(set, set + setLength));
  OPENSSL_free(set);
  // In big file mode the raw signature is published as the PKCS#1 result too, so it can be checked
  // without unpacking the PKCS#7 structure.
  writeBase64(GetPKCS1Data(), folder_.file("attributes.sig"));
  const testing::CommandResult checked =
      run("openssl dgst -sha1 -verify " + folder_.file("pub.pem") + " -signature " +
          folder_.file("attributes.sig") + " " + folder_.file("attributes.der"));
  EXPECT_EQ(checked.status, 0) << checked.output;

  // Our verification wants attached content: the detached form is refused.
  EXPECT_EQ(VerifyPKCS7(GetPKCS7Data()), 36879);
  EXPECT_EQ(GetErrorMsg(), "verify error!!(36879)");
}

TEST_P(SignOperationsTest, Pkcs1SignatureVerifiesAsSha256OverUtf16le) {
  ASSERT_EQ(SignPKCS1(u("abc")), 0) << GetErrorMsg();
  // The six bytes 61 00 62 00 63 00 are what must have been signed: no byte order mark and no
  // terminator.
  testing::writeFile(folder_.file("data.bin"), Bytes{'a', 0, 'b', 0, 'c', 0});
  writeBase64(GetPKCS1Data(), folder_.file("data.sig"));
  const testing::CommandResult checked =
      run("openssl dgst -sha256 -verify " + folder_.file("pub.pem") + " -signature " +
          folder_.file("data.sig") + " " + folder_.file("data.bin"));
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_P(SignOperationsTest, FailuresReportTheirCodesAndKeepEveryResult) {
  // Both results are filled first, so a failing call that clears or overwrites either of them is
  // noticed below.
  ASSERT_EQ(SignPKCS7(u("kept")), 0);
  ASSERT_EQ(SignPKCS1(u("kept")), 0);
  const std::string pkcs7 = GetPKCS7Data();
  const std::string pkcs1 = GetPKCS1Data();
  testing::writeFile(folder_.file("empty.bin"), Bytes{});
  // A sparse 2 GiB file is refused from its size, before anything is read; a FIFO with no
  // writer must not block the call.
  ASSERT_EQ(
      run("truncate -s 2G " + folder_.file("2g.bin") + " && mkfifo " + folder_.file("fifo")).status,
      0);

  // A missing argument and an empty one share code 28672 but differ in their text. The same
  // unusable file gives 8002 from SignPKCS7ByFile and 28672 from SignPKCS7ByBigFile. 2 GiB is
  // 2147483648 bytes, one more than a signed 32-bit size can hold.
  const struct {
    const char* name;
    int (*run)(const std::string&);
    std::string argument;
    int code;
    std::string message;
  } cases[] = {
      {"no data", [](const std::string&) { return SignPKCS7(std::nullopt); }, "", 28672,
       "no signdata!!(28672)"},
      {"empty data", [](const std::string&) { return SignPKCS7(u""); }, "", 28672,
       "no signdataSize!!(28672)"},
      {"PKCS#1 empty data", [](const std::string&) { return SignPKCS1(u""); }, "", 28672,
       "no signdataSize!!(28672)"},
      {"missing file", [](const std::string& a) { return SignPKCS7ByFile(a); },
       folder_.file("missing.bin"), 8002, "No File Err!(8002)"},
      {"empty file", [](const std::string& a) { return SignPKCS7ByFile(a); },
       folder_.file("empty.bin"), 8002, "No File Err!(8002)"},
      {"a folder", [](const std::string& a) { return SignPKCS7ByFile(a); }, folder_.path(), 8002,
       "No File Err!(8002)"},
      {"2 GiB file", [](const std::string& a) { return SignPKCS7ByFile(a); },
       folder_.file("2g.bin"), 8002, "No File Err!(8002)"},
      {"big: FIFO", [](const std::string& a) { return SignPKCS7ByBigFile(u(a)); },
       folder_.file("fifo"), 28672, "Param : toSignFilePath has no data!(28672)"},
      {"big: missing file", [](const std::string& a) { return SignPKCS7ByBigFile(u(a)); },
       folder_.file("missing.bin"), 28672, "Param : toSignFilePath has no data!(28672)"},
      {"big: empty file", [](const std::string& a) { return SignPKCS7ByBigFile(u(a)); },
       folder_.file("empty.bin"), 28672, "Param : toSignFilePath has no data!(28672)"},
  };
  for (const auto& c : cases) {
    // This calls the table's function pointer, not the shell helper of the same name.
    EXPECT_EQ(c.run(c.argument), c.code) << c.name;
    EXPECT_EQ(GetErrorMsg(), c.message) << c.name;
    EXPECT_EQ(GetPKCS7Data(), pkcs7) << c.name;
    EXPECT_EQ(GetPKCS1Data(), pkcs1) << c.name;
  }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, and they must be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Keys, SignOperationsTest,
                         ::testing::Values(Mode{"token", nullptr}, Mode{"pfx", "sign-modern.pfx"},
                                           Mode{"legacyPfx", "sign-legacy.pfx"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignWithoutSigner, TokenModeWithoutSelectionRefusesEverySignature) {
  ASSERT_EQ(testing::enterTokenMode(), 0) << GetErrorMsg();
  // The order matters: entering token mode selects a certificate, and this second login then takes
  // its key away while the session stays logged in.
  ASSERT_EQ(token::Login(testing::provisionedToken().pin(), std::nullopt), 0);  // drops it
  testing::TempFolder folder;
  testing::writeFile(folder.file("f.bin"), std::string("data"));

  // The two calls report the same text under different codes, so both code and text are checked.
  EXPECT_EQ(SignPKCS7(u("A")), 28673);
  EXPECT_EQ(GetErrorMsg(), "No Cert or No PriveateKey!!(28673)");
  EXPECT_EQ(SignPKCS1(u("A")), 36901);
  EXPECT_EQ(GetErrorMsg(), "No Cert or No PriveateKey!!(36901)");
  // The selected certificate's text is still there, but its key is not.
  EXPECT_EQ(SignPKCS7ByBigFile(u(folder.file("f.bin"))), 36901);
  EXPECT_EQ(GetErrorMsg(), "Error MERO_SignSHA1Hashed() for Signature!(36901)");

  // With the certificate's text gone too, the code changes from 36901 to 36899: the certificate is
  // examined before the key is needed.
  componentState().selectedCert = SelectedCert{};
  EXPECT_EQ(SignPKCS7ByBigFile(u(folder.file("f.bin"))), 36899);
  EXPECT_EQ(GetErrorMsg(), "Error select certificate for Signature!(36899)");
  // This is valid Base64 whose bytes are not a certificate, so decoding succeeds and parsing is
  // what fails. It ends in the same code as no selection at all.
  componentState().selectedCert.base64 = base64Encode(std::string_view("not a certificate"));
  EXPECT_EQ(SignPKCS7ByBigFile(u(folder.file("f.bin"))), 36899);
}

TEST(SignWithoutSigner, PfxModeWithoutAFileRefusesSignatures) {
  ASSERT_EQ(testing::enterPfxMode("sign-modern.pfx"), 0) << GetErrorMsg();
  // Logging out leaves PFX mode active but without its certificate and key. SignPKCS7 then reports
  // the missing certificate and SignPKCS1 the missing key.
  ASSERT_EQ(token::Logout(), 0);
  EXPECT_EQ(SignPKCS7(u("A")), 32877);
  EXPECT_EQ(GetErrorMsg(), "no pkcs12Cert_NoCert!!(32877)");
  EXPECT_EQ(SignPKCS1(u("A")), 32879);
  EXPECT_EQ(GetErrorMsg(), "no pkcs12Cert_NoKey!!(32879)");
}

TEST(SignWithoutSigner, BigFileRefusesASelectionThatIsNotTheSigningKeysCertificate) {
  const testing::SoftToken& token = testing::provisionedToken();
  testing::TempFolder folder;
  testing::writeFile(folder.file("f.bin"), std::string("data"));
  ASSERT_EQ(testing::enterTokenMode(), 0) << GetErrorMsg();
  // Remembered only to prove below that the two modes select different certificates. With equal
  // ones the mismatch could not arise.
  const std::string tokenSelection = GetSelectedCertB64();
  ASSERT_EQ(testing::enterPfxMode("sign-modern.pfx"), 0) << GetErrorMsg();
  ASSERT_NE(GetSelectedCertB64(), tokenSelection) << "the fixture needs two certificates";
  ASSERT_EQ(SignPKCS7ByBigFile(u(folder.file("f.bin"))), 0) << GetErrorMsg();
  // Taken from a signature that succeeded, so the last check can show that the refusal left it in
  // place.
  const std::string kept = GetPKCS7Data();

  // The token's selection is still the selected certificate when the PFX key is loaded
  // without a new SelectCert: its issuer and serial would name the wrong signer.
  ASSERT_EQ(testing::enterTokenMode(), 0) << GetErrorMsg();
  // These two calls are made directly instead of through enterPfxMode, which would also select the
  // PFX's certificate and remove the mismatch.
  ASSERT_EQ(token::SetTokenType(1), 0);
  ASSERT_EQ(token::Login(token.pfxPassword(), token.file("sign-modern.pfx")), 0);
  EXPECT_EQ(SignPKCS7ByBigFile(u(folder.file("f.bin"))), 36899);
  EXPECT_EQ(GetErrorMsg(), "Error select certificate for Signature!(36899)");
  EXPECT_EQ(GetPKCS7Data(), kept);
}

TEST(Digest, HashIsSha1OfUtf16leAndLeavesTheLastErrorAlone) {
  // Seeds an unrelated error. Were the error untouched from the start, a Hash that reset it to
  // success could go unnoticed.
  setLastError(36870, "earlier failure");
  // The second argument does not match the text's length, yet the digest is that of the six bytes
  // 61 00 62 00 63 00.
  EXPECT_EQ(Hash(u("abc"), 12345), 0);
  EXPECT_EQ(GetHashedData(), "nwT0GoSFFBYgUOPWjBp6u0QdwrU=");
  EXPECT_EQ(GetErrorCode(), 36870) << "a successful Hash keeps the last error";

  EXPECT_EQ(Hash(u(""), 0), 28672);
  EXPECT_EQ(GetErrorMsg(), "no hash data Size!!(28672)");
  EXPECT_EQ(Hash(std::nullopt, 0), 28672);
  EXPECT_EQ(GetErrorMsg(), "no hash data!!(28672)");
  // Neither refused call may replace the digest of the last successful one.
  EXPECT_EQ(GetHashedData(), "nwT0GoSFFBYgUOPWjBp6u0QdwrU=");

  testing::TempFolder folder;
  testing::writeFile(folder.file("abc.txt"), std::string("abc"));
  // A file is hashed as its raw bytes 61 62 63, so the result differs from that of the same text
  // passed to Hash.
  EXPECT_EQ(HashFile(folder.file("abc.txt"), 1), 0);
  EXPECT_EQ(GetHashedData(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(HashFile(folder.file("gone.txt"), 1), 8002);
  EXPECT_EQ(GetErrorMsg(), "No File Err!(8002)");
  EXPECT_EQ(GetHashedData(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

// Streamed, HashFile has a digest for a file of any size; openssl gives the same one. An empty
// file still has none.
TEST(Digest, HashFileHashesAFileOfAnySize) {
  testing::TempFolder folder;
  const std::string big = folder.file("sparse.bin");
  testing::writeFile(big, std::string());
  // Extends the file to 2147483653 bytes without writing them. The 64-bit operand matters: 2 << 30
  // does not fit in a 32-bit int.
  ASSERT_EQ(::truncate(big.c_str(), (std::int64_t{2} << 30) + 5), 0);
  {
    // Append mode puts the three bytes after the zeros, where "wb" would empty the file. A digest
    // that stopped at 2 GiB would miss them. The file is closed before hashing so that buffered
    // bytes have been written.
    std::FILE* file = std::fopen(big.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("abc", file);
    std::fclose(file);
  }
  ASSERT_EQ(HashFile(big, 0), 0) << GetErrorMsg();
  std::string expected;
  {
    std::FILE* pipe =
        ::popen(("openssl dgst -sha1 -binary '" + big + "' | openssl base64 -A").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    // A 20-byte SHA-1 is 28 Base64 characters and -A adds no line break, so one read holds it all.
    if (std::fgets(line, sizeof line, pipe)) expected = line;
    EXPECT_EQ(::pclose(pipe), 0);
  }
  EXPECT_EQ(GetHashedData(), expected);

  testing::writeFile(folder.file("empty.bin"), std::string());
  EXPECT_EQ(HashFile(folder.file("empty.bin"), 0), 8002);
  EXPECT_EQ(GetErrorMsg(), "No File Err!(8002)");
  // The refusal of the empty file leaves the big file's digest readable.
  EXPECT_EQ(GetHashedData(), expected);
}

// A null path and an empty one both open the chooser.
TEST(FileDialog, EmptyPathsAskForAFileAndFailWhenNoneIsChosen) {
  ASSERT_EQ(testing::enterPfxMode("sign-modern.pfx"), 0) << GetErrorMsg();
  testing::TempFolder folder;
  testing::writeFile(folder.file("abc.txt"), std::string("abc"));

  platform::ui::ScriptedUserInterface ui;
  // Declared after ui, so the override is destroyed before the object it refers to.
  platform::ui::UserInterfaceOverride inject(ui);
  // Answers are used up in call order: HashFile takes the first, SignPKCS7ByBigFile the second and
  // SignPKCS7ByFile the cancellation.
  ui.answerOpenFile({platform::ui::Outcome::chosen, folder.file("abc.txt")});
  ui.answerOpenFile({platform::ui::Outcome::chosen, folder.file("abc.txt")});
  ui.answerOpenFile({platform::ui::Outcome::cancelled, ""});
  EXPECT_EQ(HashFile(std::string_view(""), 0), 0);
  EXPECT_EQ(GetHashedData(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(SignPKCS7ByBigFile(u""), 0) << GetErrorMsg();
  // Cancelling gives the code of a missing file for this call, 8002, so a caller cannot tell the
  // two apart by code.
  EXPECT_EQ(SignPKCS7ByFile(std::nullopt), 8002) << "cancelled";
  // No answer left: the chooser behaves as without a display.
  EXPECT_EQ(SignPKCS7ByBigFile(u""), 28672);

  // The request that found no answer is recorded as well, which makes four. This must stop the
  // test on a mismatch, because the loop indexes four entries.
  ASSERT_EQ(ui.shown().size(), 4u);
  const char* titles[] = {
      "Please select a file to perform digest", "Please select a file to perform signature",
      "Please select a file to perform signature", "Please select a file to perform signature"};
  for (std::size_t i = 0; i < 4; ++i) {
    // std::get throws if the recorded request is of another kind, so this also checks that a file
    // chooser was shown.
    const auto& request = std::get<platform::ui::OpenFileRequest>(ui.shown()[i]);
    EXPECT_EQ(request.title, titles[i]);
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*.*"});
  }
}

}  // namespace
}  // namespace pkcs11comp
