#pragma once
// The "Show Log" window: the log's whole text, with Copy, Clear and Close. It exists from
// start-up to exit, hidden until asked for; while it lives it is the log's view. Hidden, it
// does nothing as lines are logged and catches up when shown; shown, it catches up a moment
// after a line comes (at once for Clear and Copy), by dropping the lines the log no longer
// holds and appending the new ones, so a line costs the same whatever the number kept.

#include <gtk/gtk.h>

#include <cstdint>
#include <deque>

#include "platform/loop_source.h"
#include "agent/log/agent_log.h"

namespace agent {

class ShowLogWindow {
 public:
  explicit ShowLogWindow(AgentLog& log);
  ~ShowLogWindow();
  ShowLogWindow(const ShowLogWindow&) = delete;
  ShowLogWindow& operator=(const ShowLogWindow&) = delete;

  // Shows the window and brings it to the front; Close (or the window's close box) hides it.
  void show();

 private:
  void onLogChanged();
  static gboolean onCatchUpDue(gpointer self);
  // Brings the text up to what the log shows and the newest line into sight.
  void catchUp();
  static void onCopy(GtkButton*, gpointer self);
  static void onClear(GtkButton*, gpointer self);
  static void onClose(GtkButton*, gpointer self);

  AgentLog& log_;
  GtkWidget* window_;
  GtkTextBuffer* text_;
  GtkWidget* textView_;
  GtkWidget* clear_;
  GtkWidget* close_;
  GtkTextMark* end_;  // stays at the end of the text as lines are appended
  platform::LoopSource pendingCatchUp_;
  std::uint64_t firstShown_ = 0;   // the log's number of the first line in the text
  std::deque<gint> shownLengths_;  // in characters, of each line in the text, oldest first
};

}  // namespace agent
