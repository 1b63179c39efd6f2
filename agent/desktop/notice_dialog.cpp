/*
 * Shows a warning in a window of its own and returns at once; the window destroys itself on the
 * user's response, so the caller keeps no handle.
 */
#include "agent/desktop/notice_dialog.h"

#include <gtk/gtk.h>

namespace agent {

void showNotice(const std::string& caption, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                             text.c_str());  // plain text, never markup
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // Closing the window is a response too, so this one handler covers it and the OK button.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace agent
