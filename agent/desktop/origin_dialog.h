#pragma once
// The question put to the user the first time a page's origin opens a session.

#include "agent/bridge/origin_policy.h"
#include "platform/loop_source.h"
#include "platform/ui/open_dialog.h"

namespace agent {

// The question with Allow, Always allow and Deny; Deny has the keyboard, and closing the
// window or leaving it unanswered for kUnansweredSeconds (tests: fewer) denies. One question
// is open at a time (the policy asks no other meanwhile); one still open when the prompt goes
// is closed unanswered.
class GtkOriginPrompt final : public OriginPrompt {
 public:
  explicit GtkOriginPrompt(unsigned unansweredSeconds = kUnansweredSeconds)
      : unansweredSeconds_(unansweredSeconds) {}
  void askOrigin(const std::string& origin, const std::string& question,
                 Answered answered) override;

 private:
  static gboolean denyUnanswered(gpointer self);

  unsigned unansweredSeconds_;
  platform::ui::OpenDialog dialog_;
  // After the dialog, so that it goes first and never answers a dialog that has gone.
  platform::LoopSource unanswered_;
};

}  // namespace agent
