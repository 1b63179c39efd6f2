// Which pages may open sessions: the three modes, the prompt's answers and what they leave.

#include "agent/bridge/origin_policy.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace agent {
namespace {

// Answers in order and records what it was asked; `during` runs inside the prompt, as a
// request served by the dialog's nested loop would.
class ScriptedPrompt final : public OriginPrompt {
 public:
  std::deque<OriginDecision> answers;
  std::vector<std::string> asked;
  std::function<void()> during;

  OriginDecision askOrigin(const std::string& origin) override {
    asked.push_back(origin);
    if (during) during();
    if (answers.empty()) return OriginDecision::deny;
    const OriginDecision answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

const std::vector<std::string> kListed = {"https://bank.example", "null"};

TEST(OriginPolicy, ListAndAnyDecideWithoutAsking) {
  const struct {
    OriginPolicyMode mode;
    std::optional<std::string> origin;
    bool admitted;
  } cases[] = {
      {OriginPolicyMode::list, "https://bank.example", true},
      {OriginPolicyMode::list, "null", true},  // a file page, listed as such
      {OriginPolicyMode::list, "https://evil.example", false},
      {OriginPolicyMode::list, "https://bank.example:8443", false},
      {OriginPolicyMode::list, "http://bank.example", false},
      {OriginPolicyMode::list, "", false},
      {OriginPolicyMode::list, std::nullopt, true},  // a local program
      {OriginPolicyMode::any, "https://evil.example", true},
      {OriginPolicyMode::any, std::nullopt, true},
  };
  for (const auto& c : cases) {
    ScriptedPrompt prompt;
    OriginPolicy policy(c.mode, kListed, prompt);
    EXPECT_EQ(policy.admits(c.origin), c.admitted) << c.origin.value_or("(none)");
    EXPECT_TRUE(prompt.asked.empty());
  }
}

TEST(OriginPolicy, AskPromptsOncePerOriginAndKeepsTheAnswerForTheRun) {
  ScriptedPrompt prompt;
  std::vector<std::vector<std::string>> saved;
  OriginPolicy policy(OriginPolicyMode::ask, kListed, prompt,
                      [&](const std::vector<std::string>& list) { saved.push_back(list); });
  prompt.answers = {OriginDecision::allow, OriginDecision::deny, OriginDecision::alwaysAllow};

  EXPECT_TRUE(policy.admits("https://bank.example"));  // listed: not asked
  EXPECT_TRUE(policy.admits(std::nullopt));
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(policy.admits("https://once.example"));
    EXPECT_FALSE(policy.admits("https://denied.example"));
    EXPECT_TRUE(policy.admits("https://always.example"));
  }
  EXPECT_EQ(prompt.asked,
            (std::vector<std::string>{"https://once.example", "https://denied.example",
                                      "https://always.example"}));
  // Only "Always allow" changes the list, and the whole list is saved.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0],
            (std::vector<std::string>{"https://bank.example", "null", "https://always.example"}));
  EXPECT_EQ(policy.allowedOrigins(), saved[0]);

  // Taken off the list, an origin is asked again.
  policy.removeAllowedOrigin("https://always.example");
  EXPECT_EQ(saved.back(), kListed);
  EXPECT_FALSE(policy.admits("https://always.example"));
  EXPECT_EQ(prompt.asked.size(), 4u);
}

TEST(OriginPolicy, ARequestServedWhileThePromptIsOpenIsNotAskedAgain) {
  ScriptedPrompt prompt;
  OriginPolicy policy(OriginPolicyMode::ask, {}, prompt);
  std::optional<bool> nestedAdmitted;
  prompt.during = [&] {
    if (!nestedAdmitted) nestedAdmitted = policy.admits("https://page.example");
  };
  prompt.answers = {OriginDecision::allow};
  EXPECT_TRUE(policy.admits("https://page.example"));
  EXPECT_EQ(nestedAdmitted, false);
  EXPECT_EQ(prompt.asked.size(), 1u);
}

TEST(OriginPolicy, HeadlessAskAdmitsOnlyTheList) {
  HeadlessOriginPrompt prompt;
  OriginPolicy policy(OriginPolicyMode::ask, kListed, prompt);
  EXPECT_FALSE(policy.admits("https://page.example"));
  EXPECT_TRUE(policy.admits("null"));
}

TEST(OriginPolicy, ListsAndModesReadAsWritten) {
  EXPECT_EQ(parseOriginList(" https://bank.example , ,https://id.example,"),
            (std::vector<std::string>{"https://bank.example", "https://id.example"}));
  EXPECT_TRUE(parseOriginList("  ").empty());
  EXPECT_EQ(formatOriginList({"https://a.example", "null"}), "https://a.example, null");
  EXPECT_EQ(parseOriginPolicyMode("ask"), OriginPolicyMode::ask);
  EXPECT_EQ(parseOriginPolicyMode("list"), OriginPolicyMode::list);
  EXPECT_EQ(parseOriginPolicyMode("any"), OriginPolicyMode::any);
  EXPECT_EQ(parseOriginPolicyMode("Any"), std::nullopt);
  EXPECT_EQ(originPromptText("https://a.example"),
            "https://a.example wants to use your certificates and cards");
}

}  // namespace
}  // namespace agent
