// The card stack as OpenSC's pkcs11-tool sees it: a private pcscd with a virtual card in each
// vpcd reader; a card pulled and put back; a PIN counter the card keeps itself; and nothing
// of the stack left once it stops.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/card/card_suite.h"
#include "tests/support/command.h"

namespace card_test {
namespace {

using nuvarel::test_support::run;

class CardStackTest : public CardSuite {
 protected:
  // pkcs11-tool on OpenSC's module (its default), reaching the stack's pcscd.
  static std::string tool(const CardStack& stack, const std::string& arguments) {
    return run(stack.environment() + "pkcs11-tool " + arguments + " 2>&1");
  }
};

TEST_F(CardStackTest, StartsWithACardInEachReaderAndLeavesNothingWhenStopped) {
  CardStack stack(NUVAREL_VIRTUAL_CARD, {first_, second_});
  EXPECT_GE(stack.processes().size(), 4u) << "unshare, its shell, pcscd and two cards";
  const std::string slots = tool(stack, "-L");
  const auto one = slots.find("token label        : CARD ONE\n");
  const auto two = slots.find("token label        : CARD TWO\n");
  EXPECT_NE(one, std::string::npos) << slots;
  EXPECT_NE(two, std::string::npos) << slots;
  EXPECT_LT(one, two) << "card 1 is in the first reader:\n" << slots;

  const std::string dir = stack.dir();
  stack.stop();
  EXPECT_TRUE(stack.processes().empty());
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Pulled, the reader is empty at once; put back, the card is there when `insert` returns.
TEST_F(CardStackTest, ACardPulledAndPutBackIsSeenEachTime) {
  CardStack stack(NUVAREL_VIRTUAL_CARD, {first_});
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(stack.command(1, "remove"), "ok");
    EXPECT_EQ(stack.command(1, "status"), "removed tries=3");
    const std::string empty = tool(stack, "-L");
    EXPECT_NE(empty.find("Virtual PCD 00 00\n  (empty)"), std::string::npos) << empty;
    ASSERT_EQ(stack.command(1, "insert"), "ok");
    const std::string back = tool(stack, "-L");
    EXPECT_NE(back.find("token label        : CARD ONE"), std::string::npos) << back;
  }
}

// Three wrong PINs use up the card's tries; from then on the right one is refused too, until
// the counter is reset. The card's own login stays behind nothing: each tool is a new client.
TEST_F(CardStackTest, TheCardCountsWrongPinsAndLocks) {
  CardStack stack(NUVAREL_VIRTUAL_CARD, {first_});
  struct Attempt {
    const char* pin;
    const char* answer;
    const char* status;
  };
  const Attempt attempts[] = {
      {"Wrong-01", "CKR_PIN_INCORRECT", "inserted tries=2"},
      {"Wrong-02", "CKR_PIN_INCORRECT", "inserted tries=1"},
      {"Wrong-03", "CKR_PIN_INCORRECT", "inserted tries=0"},
      {kPin, "CKR_PIN_LOCKED", "inserted tries=0"},
  };
  for (const Attempt& attempt : attempts) {
    const std::string output = tool(stack, "--login --pin '" + std::string(attempt.pin) + "' -O");
    EXPECT_NE(output.find(attempt.answer), std::string::npos) << attempt.pin << ": " << output;
    EXPECT_EQ(stack.command(1, "status"), attempt.status) << attempt.pin;
  }
  ASSERT_EQ(stack.command(1, "reset-tries"), "ok");
  const std::string output = tool(stack, "--login --pin '" + std::string(kPin) + "' -O");
  EXPECT_NE(output.find("Private Key Object; RSA"), std::string::npos) << output;
  EXPECT_EQ(stack.command(1, "status"), "inserted tries=3");
}

// A wrong PIN after a right one counts from the full tries again.
TEST_F(CardStackTest, TheRightPinGivesBackEveryTry) {
  CardStack stack(NUVAREL_VIRTUAL_CARD, {first_});
  tool(stack, "--login --pin Wrong-01 -O");
  ASSERT_EQ(stack.command(1, "status"), "inserted tries=2");
  const std::string output = tool(stack, "--login --pin '" + std::string(kPin) + "' -O");
  EXPECT_NE(output.find("Private Key Object; RSA"), std::string::npos) << output;
  EXPECT_EQ(stack.command(1, "status"), "inserted tries=3");
}

// A frozen card keeps the signature it was asked for until it is thawed, and then gives it.
TEST_F(CardStackTest, AFrozenCardHoldsASignatureUntilThawed) {
  CardStack stack(NUVAREL_VIRTUAL_CARD, {first_});
  ASSERT_EQ(stack.command(1, "freeze-sign"), "ok");
  const std::string folder = first_->path();
  std::string output;
  std::thread signer([&] {
    output = tool(stack, "--login --pin '" + std::string(kPin) +
                             "' --sign -m SHA256-RSA-PKCS --id 0002 -i '" + folder +
                             "/ca.crt.pem' -o '" + folder + "/held.sig'");
  });
  EXPECT_EQ(stack.command(1, "wait-held"), "ok");
  EXPECT_EQ(stack.command(1, "thaw"), "ok");
  signer.join();
  EXPECT_EQ(run("openssl x509 -pubkey -noout -in '" + folder + "/sign.crt.pem' >'" + folder +
                "/sign.pub' && openssl dgst -sha256 -verify '" + folder +
                "/sign.pub' -signature '" + folder + "/held.sig' '" + folder + "/ca.crt.pem'"),
            "Verified OK\n")
      << output;
}

}  // namespace
}  // namespace card_test
