#include "platform/ui/gtk_user_interface.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <memory>

namespace platform::ui {
namespace {

struct GFreeText {
  void operator()(gchar* text) const noexcept { g_free(text); }
};

// Owns a dialog from creation: destroys it and lets GTK take the window off the screen
// before the caller goes on.
class Dialog {
 public:
  explicit Dialog(GtkWidget* widget) : widget_(widget) {}
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  ~Dialog() {
    gtk_widget_destroy(widget_);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  GtkWidget* widget() const { return widget_; }
  gint run() const {
    gtk_window_present(GTK_WINDOW(widget_));
    return gtk_dialog_run(GTK_DIALOG(widget_));
  }

 private:
  GtkWidget* widget_;
};

GtkWidget* newChooser(const std::string& title, GtkFileChooserAction action,
                      const char* acceptLabel) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  return dialog;
}

Choice runChooser(const Dialog& dialog, const std::string& initialDirectory) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.widget());
  if (!initialDirectory.empty()) {
    gtk_file_chooser_set_current_folder(chooser, initialDirectory.c_str());
  }
  if (dialog.run() != GTK_RESPONSE_ACCEPT) return {Outcome::cancelled, {}};
  const std::unique_ptr<gchar, GFreeText> path(gtk_file_chooser_get_filename(chooser));
  if (!path) return {Outcome::cancelled, {}};
  return {Outcome::chosen, path.get()};
}

struct MessageStyle {
  GtkMessageType type;
  GtkButtonsType buttons;
  MessageAnswer onClose;
};

MessageStyle styleOf(const MessageRequest& request) {
  constexpr GtkMessageType types[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR,
                                      GTK_MESSAGE_QUESTION};
  const auto type = types[static_cast<int>(request.kind)];
  switch (request.buttons) {
    case MessageButtons::okCancel:
      return {type, GTK_BUTTONS_OK_CANCEL, MessageAnswer::cancel};
    case MessageButtons::yesNo:
      return {type, GTK_BUTTONS_YES_NO, MessageAnswer::no};
    case MessageButtons::ok:
      break;
  }
  return {type, GTK_BUTTONS_OK, MessageAnswer::ok};
}

class GtkUserInterface final : public UserInterface {
 public:
  Choice chooseOpenFile(const OpenFileRequest& request) override {
    const Dialog dialog(newChooser(request.title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open"));
    for (const auto& entry : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, entry.name.c_str());
      for (const auto& pattern : entry.patterns) {
        // "*.*" means every file here, also names without a dot.
        gtk_file_filter_add_pattern(filter, pattern == "*.*" ? "*" : pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog.widget()), filter);
    }
    return runChooser(dialog, request.initialDirectory);
  }

  Choice chooseFolder(const FolderRequest& request) override {
    const Dialog dialog(
        newChooser(request.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select"));
    return runChooser(dialog, request.initialDirectory);
  }

  MessageAnswer showMessage(const MessageRequest& request) override {
    const auto style = styleOf(request);
    const Dialog dialog(gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, style.type, style.buttons,
                                               "%s", request.text.c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.widget()), request.title.c_str());
    switch (dialog.run()) {
      case GTK_RESPONSE_OK:
        return MessageAnswer::ok;
      case GTK_RESPONSE_CANCEL:
        return MessageAnswer::cancel;
      case GTK_RESPONSE_YES:
        return MessageAnswer::yes;
      case GTK_RESPONSE_NO:
        return MessageAnswer::no;
      default:
        return style.onClose;
    }
  }
};

// GTK cannot be unloaded and loaded again within one process (GLib keeps its types
// registered, and what GTK's globals held is lost), but a component library that brings it
// in is unloaded when its session ends: from the moment a library with this code is loaded,
// GTK stays loaded for the life of the process.
bool keepGtkLoaded() {
  Dl_info info;
  return dladdr(reinterpret_cast<void*>(&gtk_init_check), &info) && info.dli_fname &&
         dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
[[maybe_unused]] const bool gtkKeptLoaded = keepGtkLoaded();

}  // namespace

void cancelOpenDialogs() {
  GList* windows = gtk_window_list_toplevels();
  g_list_foreach(windows, reinterpret_cast<GFunc>(g_object_ref), nullptr);
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_list_free_full(windows, g_object_unref);
}

std::unique_ptr<UserInterface> makeGtkUserInterface() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkUserInterface>();
}

}  // namespace platform::ui
