#pragma once
// The question put to the user the first time a page's origin opens a session.

#include "agent/bridge/origin_policy.h"

namespace agent {

// "<origin> wants to use your certificates and cards" with Allow, Always allow and Deny;
// Deny has the keyboard, and closing the window denies.
class GtkOriginPrompt final : public OriginPrompt {
 public:
  OriginDecision askOrigin(const std::string& origin) override;
};

}  // namespace agent
