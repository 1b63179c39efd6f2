// One card, one holder: token sessions on one module get its other cards while one is free,
// and the module-in-use answer once every card is held; an idle holder gives its card up.
// The fixture, loaded under a token component's name, has two cards and passes over the ones
// the agent says are held.

#include "bridge_test_support.h"

namespace agent::bridge_test {
namespace {

constexpr char kToken[] = "NuvarelFixturePkcs11.dll";
constexpr char kCardA[] = "fixture-module.so, slot 1, token \"A\"";
constexpr char kCardB[] = "fixture-module.so, slot 2, token \"B\"";

class CardHolders : public ::testing::Test {
 public:
  CardHolders() { dir.serve({{kComponent, kToken}}); }
  std::string open() {
    const BridgeAnswer answer = openAndWait(dir.table(), initRequest(kToken));
    EXPECT_EQ(answer.code, 0) << answer.text;
    return answer.text;
  }
  std::string call(const std::string& token, std::string_view function) {
    return callAndWait(dir.table(), token.c_str(), execRequest(function)).text;
  }
  std::optional<std::string> cardOf(const std::string& token) {
    for (const auto& session : dir.table().sessions()) {
      if (std::to_string(session->token) == token) return session->card;
    }
    return std::nullopt;
  }

  AgentDirectory dir;
};

TEST_F(CardHolders, EachSessionGetsAFreeCardAndTheModuleInUseAnswerWhenNoneIsLeft) {
  dir.table().setTokenIdleSeconds(0);
  const std::string first = open(), second = open(), third = open();
  EXPECT_EQ(call(first, "GetCardStatus"), "0");
  EXPECT_EQ(call(second, "GetCardStatus"), "0");
  EXPECT_EQ(cardOf(first), kCardA);
  EXPECT_EQ(cardOf(second), kCardB);
  EXPECT_TRUE(logged(dir.log(), std::string(" - Token in use = ") + kCardB));

  EXPECT_EQ(call(third, "GetCardStatus"), "1");
  EXPECT_EQ(call(third, "GetErrorCode"), "36866");
  EXPECT_EQ(cardOf(third), std::nullopt);

  // A Logout frees its card; a new search gives up the old card and may take it again.
  EXPECT_EQ(call(first, "Logout").empty(), false);
  EXPECT_EQ(cardOf(first), std::nullopt);
  EXPECT_EQ(call(third, "GetCardStatus"), "0");
  EXPECT_EQ(cardOf(third), kCardA);
  EXPECT_EQ(call(second, "GetCardStatus"), "0");
  EXPECT_EQ(cardOf(second), kCardB);

  // A search in the PFX mode touches no card: the one held before stays held.
  EXPECT_EQ(callAndWait(dir.table(), second.c_str(), execRequest("SetTokenType", {u"1"})).code, 0);
  EXPECT_EQ(call(second, "GetCardStatus"), "2");
  EXPECT_EQ(cardOf(second), kCardB);
}

TEST_F(CardHolders, AnIdleHolderIsLoggedOutForANewSearchAndAnEndedOneFreesItsCard) {
  dir.table().setTokenIdleSeconds(120);
  dir.table().setSessionTimeoutMinutes(10);
  const std::string idle = open(), busy = open(), newcomer = open();
  EXPECT_EQ(call(idle, "GetCardStatus"), "0");
  EXPECT_EQ(call(busy, "GetCardStatus"), "0");
  dir.now += 121 * 1000;
  EXPECT_EQ(call(busy, "GetErrorCode").empty(), false);  // used lately: keeps its card

  EXPECT_EQ(call(newcomer, "GetCardStatus"), "0");
  EXPECT_EQ(cardOf(newcomer), kCardA);
  EXPECT_EQ(cardOf(idle), std::nullopt);
  EXPECT_EQ(cardOf(busy), kCardB);
  char line[160];
  std::snprintf(line, sizeof line,
                " - Pavonet(%s) made no call for 121 s: logged out to free its token for "
                "Pavonet(%s)",
                idle.c_str(), newcomer.c_str());
  EXPECT_TRUE(logged(dir.log(), line));
  EXPECT_EQ(call(idle, "GetErrorMsg"), "Logout()") << "logged out on its own thread";

  // A session that ends lets its card go.
  dir.now += 11 * 60000;
  dir.table().sweepIdleSessions();
  settle(dir.table());
  const std::string next = open();
  EXPECT_EQ(call(next, "GetCardStatus"), "0");
  EXPECT_EQ(cardOf(next), kCardA);
}

}  // namespace
}  // namespace agent::bridge_test
