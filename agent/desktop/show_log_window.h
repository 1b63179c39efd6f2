#pragma once
// The "Show Log" window: the log's whole text, with Copy, Clear and Close. It exists from
// start-up to exit, hidden until asked for; while it lives it is the log's view.

#include <gtk/gtk.h>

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
  void update(const std::u16string& wholeText, bool clearEnabled);
  static void onCopy(GtkButton*, gpointer self);
  static void onClear(GtkButton*, gpointer self);
  static void onClose(GtkButton*, gpointer self);

  AgentLog& log_;
  GtkWidget* window_;
  GtkTextBuffer* text_;
  GtkWidget* textView_;
  GtkWidget* clear_;
  GtkWidget* close_;
};

}  // namespace agent
