#pragma once
// What the card suites share: two cards with one PIN, made once for all of a suite's tests
// (making a card takes a second or two).

#include <gtest/gtest.h>

#include "tests/support/card_stack.h"

namespace card_test {

using nuvarel::test_support::CardFixture;
using nuvarel::test_support::CardStack;

// 8 characters, the most the card's PIN may have; distinctive, so that a trace of it in a log
// is found.
constexpr char kPin[] = "Pc-4kW7q";

class CardSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    first_ = new CardFixture("CARD ONE", kPin);
    second_ = new CardFixture("CARD TWO", kPin);
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
  }

  static inline CardFixture* first_ = nullptr;
  static inline CardFixture* second_ = nullptr;
};

}  // namespace card_test
