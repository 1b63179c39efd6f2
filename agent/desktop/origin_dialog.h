#pragma once
// The question put to the user the first time a page's origin opens a session.

#include "agent/bridge/origin_policy.h"

namespace agent {

// originPromptText() with Allow, Always allow and Deny; Deny has the keyboard, and closing the
// window or leaving it unanswered for kUnansweredSeconds denies.
class GtkOriginPrompt final : public OriginPrompt {
 public:
  OriginDecision askOrigin(const std::string& origin) override;
};

}  // namespace agent
