// The card's own PIN counter through the agent: wrong PINs, then the lock, with the texts a
// page shows.

#include <gtest/gtest.h>

#include "tests/card/card_agent.h"

namespace card_test {
namespace {

// The card counts wrong PINs itself: each one is a PIN error, and once its tries are spent
// the card is locked, the right PIN included, until its counter is reset.
TEST_F(CardAgent, TheCardsPinCounterGivesErrorThenLock) {
  start({first_});
  TokenSession session(agent_);
  ASSERT_EQ(session.findCard(), "0") << session.call("GetErrorMsg");
  struct Attempt {
    const char* pin;
    const char* result;
    const char* message;
  };
  const Attempt attempts[] = {
      {"Wrong-01", "36897", "PINCode Error!!(36897)"},
      {"Wrong-02", "36897", "PINCode Error!!(36897)"},
      {"Wrong-03", "36897", "PINCode Error!!(36897)"},
      {kPin, "36896", "PINCode Lock!!(36896)"},
  };
  for (const Attempt& attempt : attempts) {
    EXPECT_EQ(session.call("Login", {attempt.pin}), attempt.result) << attempt.pin;
    EXPECT_EQ(session.call("GetErrorMsg"), attempt.message) << attempt.pin;
  }
  EXPECT_EQ(stack_->command(1, "status"), "inserted tries=0");
  ASSERT_EQ(stack_->command(1, "reset-tries"), "ok");
  EXPECT_EQ(session.call("Login", {kPin}), "0") << session.call("GetErrorMsg");
}

}  // namespace
}  // namespace card_test
