#include "agent/desktop/show_log_window.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "platform/text.h"

namespace agent {
namespace {

// A page's calls log many lines a second; every line shown is laid out and wrapped, so the
// window catches up at most this often and lays out only the lines still kept by then.
constexpr guint kCatchUpMs = 100;

GtkWidget* button(const char* text, GCallback onClick, gpointer self) {
  GtkWidget* widget = gtk_button_new_with_label(text);
  g_signal_connect(widget, "clicked", onClick, self);
  return widget;
}

}  // namespace

ShowLogWindow::ShowLogWindow(AgentLog& log) : log_(log) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), "Show Log");
  gtk_window_set_default_size(GTK_WINDOW(window_), 640, 380);
  // The close box hides the window like Close does; the window lives on.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  textView_ = gtk_text_view_new();
  text_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(text_, &end);
  end_ = gtk_text_buffer_create_mark(text_, nullptr, &end, FALSE);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(textView_), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(textView_), TRUE);
  // Long lines (requests, certificate subjects) wrap: a horizontal scroll bar that shows only
  // on hover hides their ends.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(textView_), GTK_WRAP_WORD_CHAR);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_container_add(GTK_CONTAINER(scrolled), textView_);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  clear_ = button("Clear", G_CALLBACK(onClear), this);
  close_ = button("Close", G_CALLBACK(onClose), this);
  gtk_container_add(GTK_CONTAINER(buttons), button("Copy", G_CALLBACK(onCopy), this));
  gtk_container_add(GTK_CONTAINER(buttons), clear_);
  gtk_container_add(GTK_CONTAINER(buttons), close_);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(column), 8);
  gtk_box_pack_start(GTK_BOX(column), scrolled, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  gtk_widget_set_can_default(close_, TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), close_);
  gtk_widget_show_all(column);

  log_.setView([this] { onLogChanged(); });
}

ShowLogWindow::~ShowLogWindow() {
  log_.setView({});
  pendingCatchUp_.reset();
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void ShowLogWindow::show() {
  catchUp();
  // Close, the default button, has the keyboard; Shift+Tab leads to Clear and Copy.
  // Set once the window is shown: a window shown for the first time picks its own focus.
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(close_);
}

void ShowLogWindow::onLogChanged() {
  if (pendingCatchUp_ || !gtk_widget_get_visible(window_)) return;
  pendingCatchUp_ = platform::LoopSource(g_timeout_source_new(kCatchUpMs), onCatchUpDue, this);
}

gboolean ShowLogWindow::onCatchUpDue(gpointer self) {
  static_cast<ShowLogWindow*>(self)->catchUp();
  return G_SOURCE_REMOVE;
}

void ShowLogWindow::catchUp() {
  pendingCatchUp_.reset();
  const auto& lines = log_.logLines();
  // While a clear is pending nothing shows, and the lines held then never will.
  const std::uint64_t firstToShow =
      log_.firstLineNumber() + (log_.clearEnabled() ? 0 : lines.size());

  const auto gone = static_cast<std::size_t>(
      std::min<std::uint64_t>(firstToShow - firstShown_, shownLengths_.size()));
  if (gone > 0) {
    GtkTextIter start;
    GtkTextIter cut;
    gtk_text_buffer_get_start_iter(text_, &start);
    gtk_text_buffer_get_iter_at_offset(
        text_, &cut, std::accumulate(shownLengths_.begin(), shownLengths_.begin() + gone, 0));
    gtk_text_buffer_delete(text_, &start, &cut);
    shownLengths_.erase(shownLengths_.begin(), shownLengths_.begin() + gone);
  }
  firstShown_ = firstToShow;

  std::string added;
  const std::uint64_t logEnd = log_.firstLineNumber() + lines.size();
  for (std::uint64_t number = firstShown_ + shownLengths_.size(); number < logEnd; ++number) {
    const std::string line = platform::toUtf8(lines[number - log_.firstLineNumber()]);
    shownLengths_.push_back(static_cast<gint>(g_utf8_strlen(line.data(), line.size())));
    added += line;
  }
  gtk_widget_set_sensitive(clear_, log_.clearEnabled());
  if (added.empty()) return;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(text_, &end);
  gtk_text_buffer_insert(text_, &end, added.data(), static_cast<gint>(added.size()));
  // The newest line in sight, as the log grows.
  gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(textView_), end_, 0.0, FALSE, 0.0, 0.0);
}

void ShowLogWindow::onCopy(GtkButton*, gpointer data) {
  auto* self = static_cast<ShowLogWindow*>(data);
  self->catchUp();
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(self->text_, &start, &end);
  gtk_text_buffer_select_range(self->text_, &start, &end);
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(self->textView_),
                                     gtk_text_buffer_get_insert(self->text_));
  gtk_text_buffer_copy_clipboard(
      self->text_, gtk_widget_get_clipboard(self->textView_, GDK_SELECTION_CLIPBOARD));
}

void ShowLogWindow::onClear(GtkButton*, gpointer data) {
  auto* self = static_cast<ShowLogWindow*>(data);
  self->log_.clear();
  self->catchUp();
}

void ShowLogWindow::onClose(GtkButton*, gpointer self) {
  gtk_widget_hide(static_cast<ShowLogWindow*>(self)->window_);
}

}  // namespace agent
