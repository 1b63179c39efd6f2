#pragma once
// A dialog of the loop that runs GTK, answered through its "response" signal: it is shown and
// the call returns, the loop goes on serving, and the answer comes later as one more callback
// of that loop. No loop runs inside another while it is open, so nothing that loop serves
// (a request, a timer, a session's completion) runs inside a dialog's wait.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace platform::ui {

// The dialog's first response: the button's, GTK_RESPONSE_DELETE_EVENT when its window was
// closed. Called on the thread that runs GTK with the window hidden but not yet destroyed,
// so that its fields can still be read. What it throws is dropped: a loop callback lets
// nothing through, so a callee that must report a failure catches it itself.
using DialogAnswered = std::function<void(gint response)>;

class OpenDialog {
 public:
  OpenDialog();
  // Takes `dialog`, a new GtkDialog not yet shown, shows it and brings it to the front;
  // `answered` hears its first response, and the window is destroyed after that.
  OpenDialog(GtkWidget* dialog, DialogAnswered answered);
  // A dialog still open is destroyed unanswered: `answered` is never called.
  ~OpenDialog();
  OpenDialog(OpenDialog&&) noexcept;
  OpenDialog& operator=(OpenDialog&&) noexcept;
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

  // Until the dialog has answered (or its window was destroyed by others).
  bool isOpen() const;
  // The open dialog's window; null once it has answered.
  GtkWidget* widget() const;
  // Brings the open dialog to the front.
  void present() const;

 private:
  struct State;
  void close() noexcept;

  // On the heap, where the signal handlers find it whatever moves this object.
  std::unique_ptr<State> state_;
};

}  // namespace platform::ui
