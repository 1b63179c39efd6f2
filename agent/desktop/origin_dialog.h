#pragma once
// The question put to the user the first time a page's origin opens a session.

#include "agent/bridge/origin_policy.h"

namespace agent {

// The question with Allow, Always allow and Deny; Deny has the keyboard, and closing the
// window or leaving it unanswered for kUnansweredSeconds (tests: fewer) denies.
class GtkOriginPrompt final : public OriginPrompt {
 public:
  explicit GtkOriginPrompt(unsigned unansweredSeconds = kUnansweredSeconds)
      : unansweredSeconds_(unansweredSeconds) {}
  OriginDecision askOrigin(const std::string& origin, const std::string& question) override;

 private:
  unsigned unansweredSeconds_;
};

}  // namespace agent
