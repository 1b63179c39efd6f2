// The signed-message check against messages made by the openssl command line.
#include "pkcs11comp/verify/signed_message_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/pkcs11comp/sign/crypto_fixture.h"

namespace pkcs11comp {
namespace {

using testing::Bytes;

constexpr const char* kContent = "signed message content 0123456789";

// All tests share one folder holding the key pairs a, b and old and the file content.txt. Each
// make() call overwrites message.der there, so a test works on the returned bytes and not on the
// file.
class SignedMessageCheckTest : public ::testing::Test {
 protected:
  // The signers' files are made once for the suite: key generation dominates its time.
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder;
    testing::writePem(testing::makeIdentity({.commonName = "First"}), folder_->path(), "a");
    testing::writePem(testing::makeIdentity({.commonName = "Second"}), folder_->path(), "b");
    // Valid from 400 days ago until 30 days ago, so this certificate has expired whenever the
    // suite runs.
    testing::writePem(
        testing::makeIdentity({.commonName = "Expired", .validFromDays = -400, .validToDays = -30}),
        folder_->path(), "old");
    testing::writeFile(folder_->file("content.txt"), std::string(kContent));
  }
  static void TearDownTestSuite() { delete folder_; }

  // Runs an openssl command whose output file is message.der and returns its bytes.
  Bytes make(const std::string& arguments) {
    const std::string command = "cd " + folder_->path() + " && openssl " + arguments +
                                " -binary -in content.txt -outform DER -out message.der";
    const testing::CommandResult made = testing::run(command);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // cannot be used in a function that returns Bytes. The command and its output are added since
    // the cause lies there.
    EXPECT_EQ(made.status, 0) << command << "\n" << made.output;
    return testing::readFile(folder_->file("message.der"));
  }

  static testing::TempFolder* folder_;
};

testing::TempFolder* SignedMessageCheckTest::folder_ = nullptr;

TEST_F(SignedMessageCheckTest, AcceptsOneSignerWithOrWithoutAttributes) {
  // The cases differ in what the signature covers, the digest used and the signer's validity
  // period. The expired certificate is accepted, so kOk says nothing about whether the signer is
  // currently valid.
  const struct {
    const char* name;
    const char* command;
  } cases[] = {
      {"signed attributes", "cms -sign -nodetach -signer a.crt -inkey a.key"},
      {"no attributes", "smime -sign -nodetach -noattr -signer a.crt -inkey a.key"},
      {"expired self-signed signer", "cms -sign -nodetach -signer old.crt -inkey old.key"},
      {"SHA-1", "cms -sign -nodetach -md sha1 -signer a.crt -inkey a.key"},
  };
  for (const auto& c : cases) {
    const Bytes der = make(c.command);
    // The second argument limits the content size. Content embedded in a message cannot be longer
    // than the message, so der.size() never gets in the way here.
    SignedMessage message = checkSignedMessage(der, der.size());
    EXPECT_EQ(message.status, SignedMessageStatus::kOk) << c.name;
    EXPECT_EQ(message.content, testing::bytesOf(kContent)) << c.name;
    EXPECT_TRUE(message.signer) << c.name;
  }
}

TEST_F(SignedMessageCheckTest, RefusesWhatCannotBeChecked) {
  // Each refusal has its own reason. The detached message carries no content to check, and the one
  // made with -nocerts lacks the certificate holding the key. An enveloped message is well-formed
  // PKCS#7 of another type, hence kNotSigned and not kNotPkcs7.
  const struct {
    const char* name;
    const char* command;
    SignedMessageStatus expected;
  } cases[] = {
      {"detached", "cms -sign -signer a.crt -inkey a.key", SignedMessageStatus::kVerifyFailed},
      {"two signers", "cms -sign -nodetach -signer a.crt -inkey a.key -signer b.crt -inkey b.key",
       SignedMessageStatus::kSignerCount},
      {"signer certificate left out", "cms -sign -nodetach -nocerts -signer a.crt -inkey a.key",
       SignedMessageStatus::kVerifyFailed},
      {"enveloped", "cms -encrypt -des3 -recip a.crt", SignedMessageStatus::kNotSigned},
  };
  for (const auto& c : cases) {
    const Bytes der = make(c.command);
    SignedMessage message = checkSignedMessage(der, der.size());
    EXPECT_EQ(message.status, c.expected) << c.name;
    // A refused message must hand out neither content nor signer, so a caller that overlooks the
    // status has nothing to use by mistake.
    EXPECT_TRUE(message.content.empty()) << c.name;
    EXPECT_FALSE(message.signer) << c.name;
  }
}

TEST_F(SignedMessageCheckTest, RefusesAlteredContentAndContentPastTheLimit) {
  // Both forms are needed because altered content is caught in different places: with attributes
  // by the messageDigest comparison, without them by the signature over the content itself.
  for (const char* command : {"cms -sign -nodetach -signer a.crt -inkey a.key",
                              "smime -sign -nodetach -noattr -signer a.crt -inkey a.key"}) {
    Bytes der = make(command);
    const Bytes content = testing::bytesOf(kContent);
    // With -nodetach and -binary the content sits unchanged in the DER, so a plain byte search
    // finds it.
    auto at = std::search(der.begin(), der.end(), content.begin(), content.end());
    ASSERT_NE(at, der.end());
    // The content has 33 bytes and the limit here is 32. This runs before the alteration, so the
    // limit alone causes the refusal.
    EXPECT_EQ(checkSignedMessage(der, content.size() - 1).status,
              SignedMessageStatus::kVerifyFailed)
        << command;
    // Turns the leading 's' (0x73) into 'r' (0x72). No length changes, so the message still parses
    // and fails only in verification.
    at[0] ^= 0x01;
    EXPECT_EQ(checkSignedMessage(der, der.size()).status, SignedMessageStatus::kVerifyFailed)
        << command;
  }
}

TEST_F(SignedMessageCheckTest, RefusesBytesThatAreNotPkcs7) {
  const Bytes der = make("cms -sign -nodetach -signer a.crt -inkey a.key");
  // In order: nothing at all, plain text, a real message cut in half, and a header whose four
  // length bytes claim 0x7FFFFFFF bytes while only two follow. None of them may get as far as the
  // signature check.
  const Bytes inputs[] = {
      {},
      testing::bytesOf("not a message"),
      Bytes(der.begin(), der.begin() + static_cast<long>(der.size() / 2)),
      {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x06, 0x09},  // a 2 GiB claim
  };
  for (const Bytes& input : inputs) {
    EXPECT_EQ(checkSignedMessage(input, 4096).status, SignedMessageStatus::kNotPkcs7);
  }
}

}  // namespace
}  // namespace pkcs11comp
