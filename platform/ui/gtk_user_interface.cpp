#include "platform/ui/gtk_user_interface.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/loop_handover.h"

namespace platform::ui {
namespace {

struct GFreeText {
  void operator()(gchar* text) const noexcept { g_free(text); }
};

// GTK runs on one thread: the one that runs the main loop (owns the default main context),
// where the agent serves. A component call on a session's own thread hands each step of its
// dialog (make the window, show a change, read the answer, end it) to that loop and waits for
// it; the loop goes on serving meanwhile, and every step is a short call of its own there, so
// nothing runs inside anything else. Where no thread runs the loop (a program calling a
// component directly), the calling thread is that thread and runs each step itself.
class GtkThreadCall {
 public:
  template <typename Call>
  static void run(Call& call) {
    GtkThreadCall self(&call, [](void* callable) { (*static_cast<Call*>(callable))(); });
    self.runAndWait();
  }

 private:
  GtkThreadCall(void* call, void (*invoke)(void*)) : call_(call), invoke_(invoke) {}

  void runAndWait() {
    platform::handingOverThroughGlib(this);
    g_main_context_invoke(nullptr, runHere, this);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  static gboolean runHere(gpointer self) {
    platform::handedOverThroughGlib(self);
    auto* call = static_cast<GtkThreadCall*>(self);
    try {
      call->invoke_(call->call_);
    } catch (...) {  // rethrown on the calling thread
      call->failure_ = std::current_exception();
    }
    // Signalled under the lock: the waiter may destroy this object as soon as it sees done_.
    const std::lock_guard lock(call->mutex_);
    call->done_ = true;
    call->finished_.notify_one();
    return G_SOURCE_REMOVE;
  }

  void* call_;
  void (*invoke_)(void*);
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::exception_ptr failure_;
};

// Runs `call` on the thread that runs GTK and waits for it; rethrows what it throws.
template <typename Call>
void onGtkThread(Call&& call) {
  GtkThreadCall::run(call);
}

// What a dialog's signals tell the thread that waits for its answer, in the order they came.
// The signals come on the thread that runs GTK; the waiting thread sleeps until one comes.
// Where the waiting thread is the one that runs GTK itself (nobody else runs the loop, or it
// is that loop's own thread), it holds the loop's context for the dialog's life and runs a
// loop of its own until a signal comes: the one case where a dialog runs a nested loop.
template <typename Event>
class Signals {
 public:
  Signals() : ownLoop_(g_main_context_acquire(nullptr)) {}
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;
  ~Signals() {
    if (ownLoop_) g_main_context_release(nullptr);
  }

  // On the thread that runs GTK, from a signal handler: nothing is thrown; a failure to keep
  // the event reaches the waiting thread as bad_alloc.
  void post(Event&& event) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      events_.push_back(std::move(event));
    } catch (...) {
      lost_ = true;
    }
    came_.notify_one();
    if (loop_) g_main_loop_quit(loop_);
  }

  // The next event, waiting for it.
  Event next() {
    if (ownLoop_) runUntilSignalled();
    std::unique_lock lock(mutex_);
    came_.wait(lock, [this] { return lost_ || !events_.empty(); });
    if (lost_) throw std::bad_alloc();
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  bool signalled() {
    const std::lock_guard lock(mutex_);
    return lost_ || !events_.empty();
  }

  void runUntilSignalled() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
      const std::lock_guard lock(mutex_);
      loop_ = loop;
    }
    while (!signalled()) g_main_loop_run(loop);
    {
      const std::lock_guard lock(mutex_);
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
  }

  const bool ownLoop_;
  std::mutex mutex_;
  std::condition_variable came_;
  std::deque<Event> events_;
  bool lost_ = false;
  GMainLoop* loop_ = nullptr;
};

// A dialog's window and the signals it sends. Made on the thread that runs GTK (adopt) and
// ended there when this object goes, on every way out, before its signals stop being heard.
template <typename Event>
class DialogWindow {
 public:
  DialogWindow() = default;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;
  ~DialogWindow() {
    if (!widget_) return;
    // Flushed so that the window leaves the screen also when no loop runs after it.
    onGtkThread([this] {
      gtk_widget_destroy(widget_);
      gdk_display_flush(gdk_display_get_default());
    });
  }

  // On the thread that runs GTK.
  void adopt(GtkWidget* widget) { widget_ = widget; }
  GtkWidget* widget() const { return widget_; }
  Signals<Event>& signals() { return signals_; }

 private:
  Signals<Event> signals_;
  GtkWidget* widget_ = nullptr;
};

// A dialog whose answer is its first response.
using ResponseDialog = DialogWindow<gint>;

void postResponse(GtkDialog*, gint response, gpointer dialog) {
  static_cast<ResponseDialog*>(dialog)->signals().post(gint{response});
}

// On the thread that runs GTK: shows `dialog`'s window, whose responses it then hears.
void present(ResponseDialog& dialog) {
  g_signal_connect(dialog.widget(), "response", G_CALLBACK(postResponse), &dialog);
  gtk_window_present(GTK_WINDOW(dialog.widget()));
}

// The forms the calling thread has open, innermost last: a box or chooser opened from a form's
// button belongs to (and stays above) that form. The thread that asks for them keeps them, as
// forms of other sessions may be open on the same screen meanwhile.
thread_local std::vector<GtkWindow*> openForms;

GtkWindow* topForm() { return openForms.empty() ? nullptr : openForms.back(); }

// Keeps a form among the calling thread's open forms while it lives.
class OpenForm {
 public:
  explicit OpenForm(GtkWindow* window) : window_(window) { openForms.push_back(window); }
  OpenForm(const OpenForm&) = delete;
  OpenForm& operator=(const OpenForm&) = delete;
  ~OpenForm() { std::erase(openForms, window_); }

 private:
  GtkWindow* window_;
};

// On the thread that runs GTK.
GtkWidget* newChooser(const std::string& title, GtkWindow* parent, GtkFileChooserAction action,
                      const char* acceptLabel) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  return dialog;
}

// Shows a chooser that `setUp` adds its own settings to (on the thread that runs GTK) and
// waits for the person's answer.
template <typename SetUp>
Choice runChooser(const std::string& title, GtkFileChooserAction action, const char* acceptLabel,
                  const std::string& initialDirectory, SetUp setUp) {
  ResponseDialog dialog;
  GtkWindow* const parent = topForm();
  onGtkThread([&] {
    dialog.adopt(newChooser(title, parent, action, acceptLabel));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.widget());
    setUp(chooser);
    if (!initialDirectory.empty()) {
      gtk_file_chooser_set_current_folder(chooser, initialDirectory.c_str());
    }
    present(dialog);
  });
  if (dialog.signals().next() != GTK_RESPONSE_ACCEPT) return {Outcome::cancelled, {}};
  Choice choice{Outcome::cancelled, {}};
  onGtkThread([&] {
    const std::unique_ptr<gchar, GFreeText> path(
        gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.widget())));
    if (path) choice = {Outcome::chosen, path.get()};
  });
  return choice;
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

void wipe(std::string& text) { explicit_bzero(text.data(), text.size()); }

// What a person did in a form's window, as its signals tell the thread that runs the form.
struct FormEvent {
  enum class Kind { edited, selected, pressed };
  Kind kind;
  int id;
  std::string text;  // edited: the field's new text
  int row = -1;      // selected: the list's selected row, -1 for none

  FormEvent(Kind kind, int id, std::string text = {}, int row = -1)
      : kind(kind), id(id), text(std::move(text)), row(row) {}
  FormEvent(FormEvent&&) = default;
  FormEvent& operator=(FormEvent&&) = default;
  ~FormEvent() { wipe(text); }
};

// What the window shows of one control, to find what a behaviour changed.
struct ShownControl {
  std::string caption;
  std::string text;
  bool enabled;
  bool readOnly;
  int selectedRow;

  bool operator==(const ShownControl&) const = default;
};

// The form's controls as shown; texts (passwords among them) are wiped when it goes.
class ShownForm {
 public:
  explicit ShownForm(const Form& form) {
    controls_.reserve(form.controls.size());
    for (const auto& c : form.controls) {
      controls_.push_back({c.caption, c.text, c.enabled, c.readOnly, c.selectedRow});
    }
  }
  ShownForm(const ShownForm&) = delete;
  ShownForm& operator=(const ShownForm&) = delete;
  ~ShownForm() {
    for (auto& control : controls_) wipe(control.text);
  }
  // Whether control `index` of `form` still shows as it did.
  bool same(const Form& form, std::size_t index) const {
    const Control& c = form.controls[index];
    return controls_[index] ==
           ShownControl{c.caption, c.text, c.enabled, c.readOnly, c.selectedRow};
  }

 private:
  std::vector<ShownControl> controls_;
};

// One form on screen. Its window lives on the thread that runs GTK, which only tells the
// form's thread what the person did (FormEvent) and shows what the behaviour changed; the
// behaviour runs on the thread that asked for the form, between those signals, so a box or
// chooser it opens from a button is one more dialog that thread waits for.
class FormWindow {
 public:
  FormWindow(Form& form, FormBehaviour& behaviour) : form_(form), behaviour_(behaviour) {}

  std::optional<int> run() {
    GtkWindow* const parent = topForm();
    onGtkThread([&] { open(parent); });
    const OpenForm listed(window_);
    for (;;) {
      const FormEvent event = dialog_.signals().next();
      if (event.kind == FormEvent::Kind::selected) {
        form_.control(event.id).selectedRow = event.row;
        continue;
      }
      if (event.kind == FormEvent::Kind::edited) form_.control(event.id).text = event.text;
      if (event.kind == FormEvent::Kind::pressed && !pressable(event.id)) continue;
      const ShownForm before(form_);
      if (event.kind == FormEvent::Kind::edited) {
        behaviour_.edited(form_, event.id);
      } else if (behaviour_.pressed(form_, event.id)) {
        return event.id;
      }
      onGtkThread([&] { show(&before); });
    }
  }

 private:
  // On the thread that runs GTK, as every function below but run() and pressable().
  void open(GtkWindow* parent) {
    dialog_.adopt(gtk_dialog_new());
    window_ = GTK_WINDOW(dialog_.widget());
    gtk_window_set_title(window_, form_.title.c_str());
    gtk_window_set_modal(window_, TRUE);
    if (parent) gtk_window_set_transient_for(window_, parent);
    build();
    show(nullptr);
    g_signal_connect(dialog_.widget(), "response", G_CALLBACK(onResponse), this);
    // The dialog's own handler answers a close with the Cancel response; the window stays
    // until the form is done with it.
    g_signal_connect(dialog_.widget(), "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_widget_show_all(dialog_.widget());
    focusFirstField();
    gtk_window_present(window_);
  }

  void build() {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window_))), grid, TRUE, TRUE,
                       0);
    int row = -1;
    // Tab goes through the controls in the form's order, as in a dialog resource.
    GList* focusChain = nullptr;
    for (const auto& control : form_.controls) {
      if (control.id == kOkButton || control.id == kCancelButton) {
        GtkWidget* widget =
            gtk_dialog_add_button(GTK_DIALOG(window_), control.caption.c_str(), control.id);
        widgets_[control.id] = widget;
        continue;
      }
      if (control.kind == ControlKind::button) {
        // Beside the control before it, as "Browse" beside its path.
        GtkWidget* widget = gtk_button_new_with_label(control.caption.c_str());
        g_object_set_data(G_OBJECT(widget), "control", GINT_TO_POINTER(control.id));
        g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), this);
        gtk_widget_set_valign(widget, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), widget, 2, std::max(row, 0), 1, 1);
        widgets_[control.id] = widget;
        focusChain = g_list_append(focusChain, widget);
        continue;
      }
      ++row;
      if (control.kind == ControlKind::label) {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_grid_attach(GTK_GRID(grid), label, 0, row, 2, 1);
        widgets_[control.id] = label;
        continue;
      }
      int column = 0, width = 2;
      if (!control.caption.empty()) {
        GtkWidget* caption = gtk_label_new(control.caption.c_str());
        gtk_label_set_xalign(GTK_LABEL(caption), 0);
        gtk_widget_set_valign(caption, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), caption, 0, row, 1, 1);
        column = 1;
        width = 1;
      }
      GtkWidget* widget = makeField(control);
      gtk_widget_set_hexpand(widget, TRUE);
      gtk_grid_attach(GTK_GRID(grid), widget, column, row, width, 1);
      focusChain = g_list_append(focusChain, widget);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(grid), focusChain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(focusChain);
    gtk_dialog_set_default_response(GTK_DIALOG(window_), kOkButton);
  }

  // The field's widget for the grid; the widget that holds the text goes to widgets_.
  GtkWidget* makeField(const Control& control) {
    switch (control.kind) {
      case ControlKind::multiLineText: {
        GtkWidget* view = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        // As in a dialog's edit box: Tab moves on and Return presses the default button.
        gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
        g_signal_connect(view, "key-press-event", G_CALLBACK(onTextKey), this);
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        g_object_set_data(G_OBJECT(buffer), "control", GINT_TO_POINTER(control.id));
        g_signal_connect(buffer, "changed", G_CALLBACK(onBufferChanged), this);
        widgets_[control.id] = view;
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                       GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
        gtk_widget_set_size_request(scrolled, 360, control.readOnly ? 120 : 54);
        gtk_container_add(GTK_CONTAINER(scrolled), view);
        return scrolled;
      }
      case ControlKind::list:
        return makeList(control);
      default: {
        GtkWidget* entry = gtk_entry_new();
        if (control.kind == ControlKind::password) {
          gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
          gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        }
        if (control.maxLength > 0) {
          gtk_entry_set_max_length(GTK_ENTRY(entry), static_cast<gint>(control.maxLength));
        }
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 36);
        g_object_set_data(G_OBJECT(entry), "control", GINT_TO_POINTER(control.id));
        g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), this);
        widgets_[control.id] = entry;
        return entry;
      }
    }
  }

  GtkWidget* makeList(const Control& control) {
    std::vector<GType> types(control.columns.size(), G_TYPE_STRING);
    GtkListStore* store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
    for (const auto& row : control.rows) {
      GtkTreeIter iter;
      gtk_list_store_append(store, &iter);
      for (std::size_t i = 0; i < row.size() && i < types.size(); ++i) {
        gtk_list_store_set(store, &iter, static_cast<gint>(i), row[i].c_str(), -1);
      }
    }
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    int totalWidth = 0;
    for (std::size_t i = 0; i < control.columns.size(); ++i) {
      GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
          control.columns[i].title.c_str(), gtk_cell_renderer_text_new(), "text",
          static_cast<gint>(i), nullptr);
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(column, control.columns[i].width);
      gtk_tree_view_column_set_resizable(column, TRUE);
      gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
      totalWidth += control.columns[i].width;
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    g_object_set_data(G_OBJECT(selection), "control", GINT_TO_POINTER(control.id));
    g_signal_connect(selection, "changed", G_CALLBACK(onSelectionChanged), this);
    // Double-click or Return on a row chooses it, as the default button does.
    g_signal_connect(view, "row-activated", G_CALLBACK(onRowActivated), this);
    widgets_[control.id] = view;
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    // Room for the rows up to a point, at least for a few.
    const int rows = static_cast<int>(control.rows.size());
    gtk_widget_set_size_request(scrolled, totalWidth + 4, std::clamp(rows * 24 + 32, 180, 400));
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    return scrolled;
  }

  // The first field a person can type into or choose in, as a dialog starts.
  void focusFirstField() {
    for (const auto& control : form_.controls) {
      const bool typed = control.kind == ControlKind::text ||
                         control.kind == ControlKind::password ||
                         control.kind == ControlKind::multiLineText;
      const bool focusable = (typed && !control.readOnly) || control.kind == ControlKind::list;
      if (focusable && control.enabled) {
        gtk_widget_grab_focus(widgets_.at(control.id));
        return;
      }
    }
  }

  // Shows the form's state: texts, enabled and read-only states, the list's selection; with
  // `before`, only what changed since then, so that what the person typed meanwhile stays.
  void show(const ShownForm* before) {
    syncing_ = true;
    for (std::size_t index = 0; index < form_.controls.size(); ++index) {
      if (before && before->same(form_, index)) continue;
      const Control& control = form_.controls[index];
      GtkWidget* widget = widgets_.at(control.id);
      gtk_widget_set_sensitive(widget, control.enabled);
      switch (control.kind) {
        case ControlKind::label:
          gtk_label_set_text(GTK_LABEL(widget), control.caption.c_str());
          break;
        case ControlKind::text:
        case ControlKind::password:
          if (control.text != gtk_entry_get_text(GTK_ENTRY(widget))) {
            gtk_entry_set_text(GTK_ENTRY(widget), control.text.c_str());
          }
          gtk_editable_set_editable(GTK_EDITABLE(widget), !control.readOnly);
          break;
        case ControlKind::multiLineText: {
          GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
          if (control.text != bufferText(buffer)) {
            gtk_text_buffer_set_text(buffer, control.text.c_str(), -1);
          }
          gtk_text_view_set_editable(GTK_TEXT_VIEW(widget), !control.readOnly);
          break;
        }
        case ControlKind::list: {
          GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widget));
          gtk_tree_selection_unselect_all(selection);
          if (control.selectedRow >= 0) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(control.selectedRow, -1);
            gtk_tree_selection_select_path(selection, path);
            gtk_tree_path_free(path);
          }
          break;
        }
        case ControlKind::button:
          break;
      }
    }
    syncing_ = false;
  }

  static std::string bufferText(GtkTextBuffer* buffer) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    const std::unique_ptr<gchar, GFreeText> text(
        gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return text ? text.get() : "";
  }

  // Closing the window presses Cancel also in a form that shows no Cancel button.
  bool pressable(int id) const {
    const auto& controls = form_.controls;
    const auto control = std::find_if(controls.begin(), controls.end(),
                                      [id](const Control& c) { return c.id == id; });
    return control == controls.end() ? id == kCancelButton : control->enabled;
  }

  void post(FormEvent&& event) { dialog_.signals().post(std::move(event)); }

  // What the window tells while the form shows its state is the form's own doing, not news.
  void edited(int id, std::string text) {
    if (!syncing_) post({FormEvent::Kind::edited, id, std::move(text)});
  }

  static int controlOf(gpointer object) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(object), "control"));
  }
  static void onEntryChanged(GtkEditable* entry, gpointer self) {
    static_cast<FormWindow*>(self)->edited(controlOf(entry), gtk_entry_get_text(GTK_ENTRY(entry)));
  }
  static void onBufferChanged(GtkTextBuffer* buffer, gpointer self) {
    static_cast<FormWindow*>(self)->edited(controlOf(buffer), bufferText(buffer));
  }
  static gboolean onTextKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
    gtk_window_activate_default(static_cast<FormWindow*>(self)->window_);
    return TRUE;
  }
  static void onSelectionChanged(GtkTreeSelection* selection, gpointer self) {
    auto* window = static_cast<FormWindow*>(self);
    if (window->syncing_) return;
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    int row = -1;
    if (gtk_tree_selection_get_selected(selection, &model, &iter)) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
      row = gtk_tree_path_get_indices(path)[0];
      gtk_tree_path_free(path);
    }
    window->post({FormEvent::Kind::selected, controlOf(selection), {}, row});
  }
  static void onRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer self) {
    gtk_window_activate_default(static_cast<FormWindow*>(self)->window_);
  }
  static void onClicked(GtkButton* button, gpointer self) {
    static_cast<FormWindow*>(self)->post({FormEvent::Kind::pressed, controlOf(button)});
  }
  static void onResponse(GtkDialog*, gint response, gpointer self) {
    // Closing the window and Escape answer "delete event": the Cancel button's press.
    static_cast<FormWindow*>(self)->post(
        {FormEvent::Kind::pressed, response > 0 ? response : kCancelButton});
  }

  Form& form_;
  FormBehaviour& behaviour_;
  GtkWindow* window_ = nullptr;
  std::map<int, GtkWidget*> widgets_;
  bool syncing_ = false;
  // Last, so that the window ends before the rest of what its signals use.
  DialogWindow<FormEvent> dialog_;
};

class GtkUserInterface final : public UserInterface {
 public:
  Choice chooseOpenFile(const OpenFileRequest& request) override {
    return runChooser(request.title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
                      request.initialDirectory, [&request](GtkFileChooser* chooser) {
                        for (const auto& entry : request.filters) addFilter(chooser, entry);
                      });
  }

  Choice chooseFolder(const FolderRequest& request) override {
    return runChooser(request.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select",
                      request.initialDirectory, [](GtkFileChooser*) {});
  }

  MessageAnswer showMessage(const MessageRequest& request) override {
    const auto style = styleOf(request);
    ResponseDialog dialog;
    GtkWindow* const parent = topForm();
    onGtkThread([&] {
      dialog.adopt(gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, style.type, style.buttons, "%s",
                                          request.text.c_str()));
      gtk_window_set_title(GTK_WINDOW(dialog.widget()), request.title.c_str());
      present(dialog);
    });
    switch (dialog.signals().next()) {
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

  std::optional<int> showForm(Form& form, FormBehaviour& behaviour) override {
    return FormWindow(form, behaviour).run();
  }

 private:
  // On the thread that runs GTK.
  static void addFilter(GtkFileChooser* chooser, const FileFilter& entry) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const auto& pattern : entry.patterns) {
      // "*.*" means every file here, also names without a dot.
      gtk_file_filter_add_pattern(filter, pattern == "*.*" ? "*" : pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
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
  for (GList* item = windows; item; item = item->next) g_object_ref(item->data);
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_list_free_full(windows, [](gpointer window) { g_object_unref(window); });
}

std::unique_ptr<UserInterface> makeGtkUserInterface() {
  bool opened = false;
  onGtkThread([&opened] { opened = gtk_init_check(nullptr, nullptr); });
  if (!opened) return nullptr;
  return std::make_unique<GtkUserInterface>();
}

}  // namespace platform::ui
