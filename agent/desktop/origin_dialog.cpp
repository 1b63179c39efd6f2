#include "agent/desktop/origin_dialog.h"

#include <gtk/gtk.h>

#include "agent/desktop/about_dialog.h"

namespace agent {
namespace {

enum Response { kAllow = 1, kAlwaysAllow = 2, kDeny = 3 };

// Answers Deny for a prompt left unanswered, unless the prompt ended first.
struct UnansweredTimer {
  GtkWidget* dialog;
  guint source = 0;
};

gboolean denyUnanswered(gpointer data) {
  auto* timer = static_cast<UnansweredTimer*>(data);
  timer->source = 0;
  gtk_dialog_response(GTK_DIALOG(timer->dialog), kDeny);
  return G_SOURCE_REMOVE;
}

}  // namespace

OriginDecision GtkOriginPrompt::askOrigin(const std::string&, const std::string& question) {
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
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kDeny));
  UnansweredTimer timer{dialog};
  timer.source = g_timeout_add_seconds(unansweredSeconds_, denyUnanswered, &timer);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (timer.source != 0) g_source_remove(timer.source);
  gtk_widget_destroy(dialog);
  switch (response) {
    case kAllow:
      return OriginDecision::allow;
    case kAlwaysAllow:
      return OriginDecision::alwaysAllow;
    default:
      return OriginDecision::deny;
  }
}

}  // namespace agent
