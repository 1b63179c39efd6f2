// Which pages may open sessions: the three modes, the prompt's answers and what they leave.

#include "agent/bridge/origin_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/request/bridge_request.h"

namespace agent {
namespace {

// Answers in order and records what it was asked; `during` runs while the question is open,
// as requests the loop serves before the user answers would.
class ScriptedPrompt final : public OriginPrompt {
 public:
  std::deque<OriginDecision> answers;
  std::vector<std::string> asked;
  std::vector<std::string> questions;
  std::function<void()> during;
  // With `hold`, the question stays open: the test answers through `held`.
  bool hold = false;
  Answered held;

  void askOrigin(const std::string& origin, const std::string& question,
                 Answered answered) override {
    asked.push_back(origin);
    questions.push_back(question);
    if (hold) {
      held = std::move(answered);
      return;
    }
    if (during) during();
    OriginDecision answer = OriginDecision::deny;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    answered(answer);
  }
};

// The policy's answer where it comes before admits returns (every prompt here answers so).
bool admits(OriginPolicy& policy, const std::optional<std::string>& origin) {
  std::optional<bool> answer;
  policy.admits(origin, [&](bool admitted) { answer = admitted; });
  EXPECT_TRUE(answer.has_value()) << origin.value_or("(none)") << " left unanswered";
  return answer.value_or(false);
}

// "null" is the text browsers send as the Origin of a page opened from a file. It is an ordinary
// list entry here, unlike a request with no origin at all.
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
      // A browser's request for a page that sent no Origin is never a local program's.
      {OriginPolicyMode::any, kPageWithoutOrigin, false},
      {OriginPolicyMode::list, kPageWithoutOrigin, false},
      {OriginPolicyMode::ask, kPageWithoutOrigin, false},
  };
  for (const auto& c : cases) {
    ScriptedPrompt prompt;
    OriginPolicy policy(c.mode, kListed, prompt);
    EXPECT_EQ(admits(policy, c.origin), c.admitted) << c.origin.value_or("(none)");
    EXPECT_TRUE(prompt.asked.empty());
  }
}

TEST(OriginPolicy, AskPromptsOncePerOriginAndKeepsTheAnswerForTheRun) {
  ScriptedPrompt prompt;
  std::vector<std::vector<std::string>> saved;
  OriginPolicy policy(OriginPolicyMode::ask, kListed, prompt,
                      [&](const std::vector<std::string>& list) { saved.push_back(list); });
  prompt.answers = {OriginDecision::allow, OriginDecision::deny, OriginDecision::alwaysAllow};

  EXPECT_TRUE(admits(policy, "https://bank.example"));  // listed: not asked
  EXPECT_TRUE(admits(policy, std::nullopt));
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(admits(policy, "https://once.example"));
    EXPECT_FALSE(admits(policy, "https://denied.example"));
    EXPECT_TRUE(admits(policy, "https://always.example"));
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
  EXPECT_FALSE(admits(policy, "https://always.example"));
  EXPECT_EQ(prompt.asked.size(), 4u);
}

TEST(OriginPolicy, TheAskingRequestWaitsForTheAnswerWhileOthersAreDecidedAtOnce) {
  ScriptedPrompt prompt;
  prompt.hold = true;
  std::vector<bool> answers;
  {
    OriginPolicy policy(OriginPolicyMode::ask, {"https://bank.example"}, prompt);
    policy.admits("https://page.example", [&](bool admitted) { answers.push_back(admitted); });
    EXPECT_TRUE(answers.empty()) << "answered before the user did";
    EXPECT_FALSE(admits(policy, "https://other.example"));  // a question is open
    EXPECT_TRUE(admits(policy, "https://bank.example"));
    ASSERT_TRUE(prompt.held);
    prompt.held(OriginDecision::allow);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(admits(policy, "https://page.example"));  // the answer holds, not asked again

    // Closed, the question lets the next one be asked.
    policy.admits("https://other.example", [&](bool admitted) { answers.push_back(admitted); });
    EXPECT_EQ(prompt.asked.back(), "https://other.example");
  }
  // The policy went first (the agent ending with the question open): the answer is dropped.
  prompt.held(OriginDecision::allow);
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST(OriginPolicy, OnePromptAtATimeAndOthersAreRefusedAtOnceButAskedLater) {
  ScriptedPrompt prompt;
  OriginPolicy policy(OriginPolicyMode::ask, {"https://bank.example"}, prompt);
  std::vector<bool> meanwhile;
  prompt.during = [&] {
    if (!meanwhile.empty()) return;
    // Requests the loop serves while the question is open: its own origin again, 150 made-up
    // ones, and the listed one.
    meanwhile.push_back(admits(policy, "https://page.example"));
    for (int i = 0; i < 150; ++i) {
      meanwhile.push_back(admits(policy, "https://made-up" + std::to_string(i) + ".example"));
    }
    meanwhile.push_back(admits(policy, "https://bank.example"));
  };
  prompt.answers = {OriginDecision::allow, OriginDecision::allow};
  EXPECT_TRUE(admits(policy, "https://page.example"));
  ASSERT_EQ(meanwhile.size(), 152u);
  EXPECT_EQ(std::count(meanwhile.begin(), meanwhile.end(), true), 1) << "only the listed one";
  EXPECT_TRUE(meanwhile.back());
  EXPECT_EQ(prompt.asked.size(), 1u);
  // Refused while another prompt was open is not an answer: the next try asks.
  EXPECT_TRUE(admits(policy, "https://made-up0.example"));
  EXPECT_EQ(prompt.asked.back(), "https://made-up0.example");
}

// A page that opens sessions from a new subdomain every 0.5 s, each prompt Denied two
// seconds after it opens, and another site trying once a second; the tries that fall while
// a question is open are made before it is answered. Time is the policy's injected clock.
class SpamRun {
 public:
  SpamRun() : policy_(OriginPolicyMode::ask, {}, prompt_, {}, [this] { return now_; }) {
    prompt_.during = [this] {
      asks_.push_back({prompt_.asked.back(), now_});
      prompt_.answers.push_back(prompt_.asked.back().ends_with(".evil.example")
                                    ? OriginDecision::deny
                                    : OriginDecision::allow);
      runUntil(now_ + 2000);
    };
  }

  // Makes the tries due up to `end` milliseconds.
  void runUntil(std::uint32_t end) {
    while (nextTry_ <= end) {
      now_ = nextTry_;
      nextTry_ += 250;
      if (now_ % 500 == 0) {
        admits(policy_, "https://s" + std::to_string(++subdomain_) + ".evil.example");
      }
      if (now_ % 1000 == 250 && !bankIn_) bankIn_ = admits(policy_, "https://bank.example");
    }
    now_ = end;
  }

  struct Ask {
    std::string origin;
    std::uint32_t at;
  };
  std::vector<std::uint32_t> asksOf(const std::string& site) const {
    std::vector<std::uint32_t> times;
    for (const Ask& ask : asks_) {
      if (ask.origin.ends_with(site)) times.push_back(ask.at);
    }
    return times;
  }
  bool bankIn() const { return bankIn_; }
  const std::vector<std::string>& questions() const { return prompt_.questions; }

 private:
  ScriptedPrompt prompt_;
  OriginPolicy policy_;
  std::uint32_t now_ = 0;
  std::uint32_t nextTry_ = 0;
  int subdomain_ = 0;
  bool bankIn_ = false;
  std::vector<Ask> asks_;
};

TEST(OriginPolicy, ASiteThatSpamsWaitsLongerAfterEachDenyAndNeverKeepsAnotherSiteOut) {
  SpamRun run;
  run.runUntil(430000);
  // The bank's first try fell in the spammer's first prompt: it is asked as soon as that
  // prompt is answered, and allowed.
  EXPECT_EQ(run.asksOf("bank.example"), std::vector<std::uint32_t>{2250});
  EXPECT_TRUE(run.bankIn());
  // 1720 tries of the spammer: one prompt, then one a minute after the Deny, two minutes
  // after the next, four after the third.
  EXPECT_EQ(run.asksOf(".evil.example"),
            (std::vector<std::uint32_t>{0, 2000 + 60000, 64000 + 120000, 186000 + 240000}));
  ASSERT_GE(run.questions().size(), 3u);
  EXPECT_TRUE(run.questions()[0].ends_with("for 1 minute.")) << run.questions()[0];
  EXPECT_TRUE(run.questions()[2].ends_with("for 2 minutes.")) << run.questions()[2];
}

TEST(OriginPolicy, SitesRefusedWhileAPromptIsOpenAreAskedInTheOrderTheyCame) {
  std::uint32_t now = 0;
  ScriptedPrompt prompt;
  OriginPolicy policy(OriginPolicyMode::ask, {}, prompt, {}, [&] { return now; });
  prompt.during = [&] {
    if (prompt.asked.size() > 1) return;
    // a.example first, then b.example, and a.example again from another of its pages: one
    // place each.
    for (const char* origin : {"https://a.example", "https://b.example", "https://x.a.example"}) {
      EXPECT_FALSE(admits(policy, origin));
      now += 100;
    }
  };
  EXPECT_FALSE(admits(policy, "https://first.example"));
  // b.example tries first once the prompt is closed, but a.example came first.
  EXPECT_FALSE(admits(policy, "https://b.example"));
  EXPECT_FALSE(admits(policy, "https://other.example"));  // takes the place behind b.example
  EXPECT_FALSE(admits(policy, "https://x.a.example"));
  EXPECT_EQ(prompt.asked.back(), "https://x.a.example");
  // Then b.example; a place whose site stops trying is given up, and the next site is asked.
  now += 15 * 1000;  // README: a place is kept while its site tries again within 15 seconds
  EXPECT_FALSE(admits(policy, "https://b.example"));
  EXPECT_EQ(prompt.asked.back(), "https://b.example");
  EXPECT_FALSE(admits(policy, "https://late.example"));
  EXPECT_EQ(prompt.asked, (std::vector<std::string>{"https://first.example", "https://x.a.example",
                                                    "https://b.example", "https://late.example"}));
}

TEST(OriginPolicy, EntriesAreNormalisedAndThoseThatCanNeverMatchAreNamed) {
  const struct {
    const char* entry;
    const char* origin;
    bool matches;
  } cases[] = {
      {"https://bank.example", "https://bank.example", true},
      {"https://Good.Example/", "https://good.example", true},
      {"HTTPS://good.example:443", "https://good.example", true},
      {"http://good.example:80/", "http://good.example", true},
      {"https://good.example:8443", "https://good.example:8443", true},
      {"http://[::1]:8080", "http://[::1]:8080", true},
      {"NULL", "null", true},
      {"good.example", "good.example", false},
      {"*", "*", false},
      {"https://*.good.example", "https://*.good.example", false},
      {"https://good.example/sign", "https://good.example/sign", false},
      {"https://good.example:port", "https://good.example:port", false},
      {"https://good.example:99999", "https://good.example:99999", false},
      {"https://user@good.example", "https://user@good.example", false},
      {"https://", "https://", false},
  };
  for (const auto& c : cases) {
    const CheckedOrigin checked = checkOriginEntry(c.entry);
    EXPECT_EQ(checked.origin, c.origin) << c.entry;
    EXPECT_EQ(checked.problem.empty(), c.matches) << c.entry << ": " << checked.problem;
  }
  EXPECT_EQ(checkOriginEntry("good.example").problem,
            "no scheme: an origin reads like https://good.example");

  std::vector<std::string> warned;
  const auto list =
      checkOriginList({"https://Good.Example/", "good.example", "*", "https://good.example"},
                      [&](const std::string& entry, const std::string& problem) {
                        warned.push_back(entry + " (" + problem + ")");
                      });
  // Duplicates are dropped after normalising, so the first and last entries become one. Entries
  // with a problem stay in the list and are only reported, which keeps what the user wrote.
  EXPECT_EQ(list, (std::vector<std::string>{"https://good.example", "good.example", "*"}));
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "good.example (no scheme: an origin reads like https://good.example)",
                        "* (wildcards match nothing: list each origin)"}));
}

TEST(OriginPolicy, HeadlessAskAdmitsOnlyTheList) {
  HeadlessOriginPrompt prompt;
  OriginPolicy policy(OriginPolicyMode::ask, kListed, prompt);
  EXPECT_FALSE(admits(policy, "https://page.example"));
  EXPECT_TRUE(admits(policy, "null"));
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
  EXPECT_EQ(originPromptText("https://s1.a.example", "a.example", 60000),
            "https://s1.a.example wants to use your certificates and cards.\n\n"
            "Deny keeps a.example and its other pages from asking again for 1 minute.");
  EXPECT_EQ(originPromptText("null", "null", 240000),
            "A page opened from a file (null) wants to use your certificates and cards.\n\n"
            "Sandboxed frames of any site send the same origin: your answer holds for pages "
            "opened from a file, and sandboxed frames of any site. Deny keeps them from asking "
            "again for 4 minutes.");
}

}  // namespace
}  // namespace agent
