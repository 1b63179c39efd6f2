// Two cards in two readers of one module, used by two sessions at once: each session gets a
// card of its own, and a call held up inside one card does not hold up the other session; and
// two pages in headless Chromium signing at the same time.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "tests/card/card_agent.h"

namespace card_test {
namespace {

TEST_F(CardAgent, TwoCardsServeTwoSessionsAtOnce) {
  start({first_, second_});
  TokenSession one(agent_);
  TokenSession two(agent_);
  ASSERT_EQ(one.findCard(), "0") << one.call("GetErrorMsg");
  ASSERT_EQ(one.loginAndSelect(kPin), "0");
  ASSERT_EQ(two.findCard(), "0") << two.call("GetErrorMsg");
  ASSERT_EQ(two.loginAndSelect(kPin), "0");

  const std::string subjectOne = one.call("GetSelectedCertSubject");
  const std::string subjectTwo = two.call("GetSelectedCertSubject");
  ASSERT_NE(subjectOne, subjectTwo) << "both sessions have the same card";
  const bool oneHasFirst = subjectOne == signingSubject(*first_);
  const CardFixture& cardOne = oneHasFirst ? *first_ : *second_;
  const CardFixture& cardTwo = oneHasFirst ? *second_ : *first_;
  EXPECT_EQ(subjectTwo, signingSubject(cardTwo));
  const int readerOne = oneHasFirst ? 1 : 2;

  // Session one's card takes its time with a signature (it answers once thawed); session
  // two signs meanwhile.
  ASSERT_EQ(stack_->command(readerOne, "freeze"), "ok");
  std::string heldResult;
  std::thread held([&] { heldResult = one.call("SignPKCS7", {kText}); });
  EXPECT_EQ(stack_->command(readerOne, "wait-held"), "ok");
  EXPECT_EQ(two.call("SignPKCS7", {kText}), "0") << two.call("GetErrorMsg");
  EXPECT_EQ(stack_->command(readerOne, "thaw"), "ok");
  held.join();
  EXPECT_EQ(verifiedContent(two.call("GetPKCS7Data"), cardTwo), kTextUtf16leBase64);
  ASSERT_EQ(heldResult, "0") << one.call("GetErrorMsg");
  EXPECT_EQ(verifiedContent(one.call("GetPKCS7Data"), cardOne), kTextUtf16leBase64);
}

// Two pages in two browsers sign at the same moment: both succeed, each with the card it
// names. Which cards they get depends on the order: a page's first card search starts a module
// of its own, which on this stack reads every reader, and so waits while another process is
// inside a signature on a card (PC/SC locks the card for it); by then the first page may have
// logged out and left its card free. That neither session waits inside the other's signature
// is the test above.
TEST_F(CardAgent, TwoPagesSignAtOnce) {
  start({first_, second_});
  std::map<std::string, std::string> shown[2];
  std::thread pages[2];
  for (int page = 0; page < 2; ++page) {
    pages[page] = std::thread([&, page] {
      shown[page] = nuvarel::test_support::runServedPage(
          "tests/card/card_page.html?port=" + std::to_string(agent_.basePort) +
              "&pin=" + percentEncode(kPin) + "&text=" + percentEncode(kText),
          "chromium", scratch() / ("profile-" + std::to_string(page)));
    });
  }
  for (std::thread& page : pages) page.join();

  for (auto& page : shown) ASSERT_EQ(page.count("done"), 1u) << page["failed"];
  for (auto& page : shown) {
    const CardFixture& card = page["subject"] == signingSubject(*first_) ? *first_ : *second_;
    EXPECT_EQ(page["subject"], signingSubject(card));
    EXPECT_EQ(verifiedContent(page["signature"], card), kTextUtf16leBase64);
  }
}

}  // namespace
}  // namespace card_test
