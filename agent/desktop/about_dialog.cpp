#include "agent/desktop/about_dialog.h"

#include <gtk/gtk.h>

namespace agent {

platform::ui::OpenDialog openAboutDialog(const std::string& iconFile) {
  const std::string title = std::string("About ") + kProductName;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "OK",
                                                  GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(row), 16);
  if (GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(iconFile.c_str(), 32, 32, nullptr)) {
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(image), FALSE, FALSE, 0);
    g_object_unref(image);
  }
  const std::string text = std::string(kProductName) + " " + kAgentVersion;
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(text.c_str()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row);
  return platform::ui::OpenDialog(dialog, {});
}

}  // namespace agent
