// A card on the real stack through the running agent: found with no setting, signing and
// enciphering (openssl and the card itself judge), pulled while logged in and put back; and a
// page signing with it through nuvarel.js in headless Chromium and Firefox ESR.

#include "tests/card/card_agent.h"

#include <gtest/gtest.h>

#include <string>

namespace card_test {
namespace {

TEST_F(CardAgent, SignsAndEnciphersWithTheCardFoundWithoutASetting) {
  start({first_});
  TokenSession session(agent_);
  ASSERT_EQ(session.findCard(), "0") << session.call("GetErrorMsg");
  EXPECT_EQ(session.call("GetCardType"), "3") << "OpenSC's module is of no named family";
  const std::string log = agent_.standardError();
  EXPECT_NE(log.find("opensc-pkcs11.so, slot "), std::string::npos) << log;
  EXPECT_NE(log.find(", token \"" + first_->name() + "\""), std::string::npos) << log;

  ASSERT_EQ(session.loginAndSelect(kPin, 1), "0");
  EXPECT_EQ(session.call("GetSelectedCertSubject"), signingSubject(*first_));
  // Signatures in a row: the card stays logged in between them.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(session.call("SignPKCS7", {kText}), "0") << session.call("GetErrorMsg");
    EXPECT_EQ(verifiedContent(session.call("GetPKCS7Data"), *first_), kTextUtf16leBase64);
    ASSERT_EQ(session.call("SignPKCS1", {kText}), "0") << session.call("GetErrorMsg");
    EXPECT_EQ(pkcs1Verdict(session.call("GetPKCS1Data"), first_->file("sign.crt.pem")),
              "Verified OK\n");
  }

  // The envelope for the card's encryption certificate opens with the card's key.
  ASSERT_EQ(session.call("SelectCert", {"2"}), "0") << session.call("GetErrorMsg");
  EXPECT_EQ(session.call("GetSelectedCertSubject"), encryptionSubject(*first_));
  const std::string recipient = session.call("GetSelectedCertB64");
  ASSERT_EQ(session.call("CertEncrypt", {recipient, kText}), "0") << session.call("GetErrorMsg");
  EXPECT_EQ(openedByTheCard(session.call("GetCertEncryptedData"), *first_), kTextUtf16leBase64);

  EXPECT_EQ(session.call("Logout"), "0");
  expectPinNotLogged();
}

// Pulled while logged in: the next call fails as for a lost token, at once, and
// GetCardStatus finds no token. Put back: the next GetCardStatus finds it, and Login works,
// with no new SetTokenType.
TEST_F(CardAgent, APulledCardIsLostAtOnceAndFoundAgainWhenPutBack) {
  start({first_});
  TokenSession session(agent_);
  ASSERT_EQ(session.findCard(), "0") << session.call("GetErrorMsg");
  ASSERT_EQ(session.loginAndSelect(kPin), "0");
  ASSERT_EQ(session.call("SignPKCS7", {kText}), "0") << session.call("GetErrorMsg");

  ASSERT_EQ(stack_->command(1, "remove"), "ok");
  EXPECT_EQ(session.call("SignPKCS7", {kText}), "36865");
  EXPECT_EQ(session.call("SignPKCS1", {kText}), "36901");
  EXPECT_EQ(session.call("GetCardStatus"), "1");
  EXPECT_EQ(session.call("GetErrorCode"), "36868");
  EXPECT_EQ(session.call("GetErrorMsg"), "no token!!(36868)");

  ASSERT_EQ(stack_->command(1, "insert"), "ok");
  EXPECT_EQ(session.call("GetCardStatus"), "0") << session.call("GetErrorMsg");
  ASSERT_EQ(session.loginAndSelect(kPin), "0");
  ASSERT_EQ(session.call("SignPKCS7", {kText}), "0") << session.call("GetErrorMsg");
  EXPECT_EQ(verifiedContent(session.call("GetPKCS7Data"), *first_), kTextUtf16leBase64);
}

// A page signs with the card through nuvarel.js, served over HTTP, in both browsers.
class CardPage : public CardAgent, public testing::WithParamInterface<std::string> {};

TEST_P(CardPage, SignsWithTheCardThroughNuvarelJs) {
  const std::string browser = GetParam();
  const auto profile = agent_.home() / ".mozilla" / "firefox" / "card.default";
  // Made before the agent starts, the Firefox profile gets the agent's certificate exception.
  if (browser == "firefox") nuvarel::test_support::makeFirefoxProfile(profile);
  start({first_});
  auto shown = nuvarel::test_support::runServedPage(
      "tests/card/card_page.html?port=" + std::to_string(agent_.basePort) +
          "&pin=" + percentEncode(kPin) + "&text=" + percentEncode(kText),
      browser, browser == "firefox" ? profile : scratch() / "chromium-profile");
  ASSERT_EQ(shown.count("done"), 1u) << shown["failed"];
  EXPECT_EQ(shown["GetCardStatus"], "0");
  EXPECT_EQ(shown["subject"], signingSubject(*first_));
  EXPECT_EQ(verifiedContent(shown["signature"], *first_), kTextUtf16leBase64);
  expectPinNotLogged();
}

INSTANTIATE_TEST_SUITE_P(Browsers, CardPage, testing::Values("chromium", "firefox"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace card_test
