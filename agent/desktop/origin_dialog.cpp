#include "agent/desktop/origin_dialog.h"

#include <gtk/gtk.h>

#include "agent/desktop/about_dialog.h"

namespace agent {
namespace {

// Positive numbers, because GTK's own responses, such as the one for closing the window, are
// negative.
enum Response { kAllow = 1, kAlwaysAllow = 2, kDeny = 3 };

OriginDecision decisionOf(gint response) {
  switch (response) {
    case kAllow:
      return OriginDecision::allow;
    case kAlwaysAllow:
      return OriginDecision::alwaysAllow;
    default:
      return OriginDecision::deny;
  }
}

}  // namespace

void GtkOriginPrompt::askOrigin(const std::string&, const std::string& question,
                                Answered answered) {
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(kProductName, nullptr, GTK_DIALOG_MODAL, "Allow", kAllow,
                                  "Always allow", kAlwaysAllow, "Deny", kDeny, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDeny);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Plain text, never markup: the origin in it is what the request sent.
  GtkWidget* text = gtk_label_new(question.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_widget_set_margin_start(text, 16);
  gtk_widget_set_margin_end(text, 16);
  gtk_widget_set_margin_top(text, 16);
  gtk_widget_set_margin_bottom(text, 16);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), text);
  dialog_ = platform::ui::OpenDialog(dialog, [this, answered = std::move(answered)](gint response) {
    unanswered_.reset();
    answered(decisionOf(response));
  });
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kDeny));
  unanswered_ = platform::LoopSource(g_timeout_source_new_seconds(unansweredSeconds_), denyUnanswered, this);
}

gboolean GtkOriginPrompt::denyUnanswered(gpointer self) {
  auto* prompt = static_cast<GtkOriginPrompt*>(self);
  // Answered through the dialog, as a press of Deny: the source ends with it.
  if (prompt->dialog_.isOpen()) gtk_dialog_response(GTK_DIALOG(prompt->dialog_.widget()), kDeny);
  return G_SOURCE_REMOVE;
}

}  // namespace agent
