#include "platform/ui/open_dialog.h"

#include <utility>

namespace platform::ui {

struct OpenDialog::State {
  GtkWidget* widget;
  DialogAnswered answered;

  static void onResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<State*>(data);
    g_signal_handlers_disconnect_by_data(dialog, state);
    // Taken out first: the callee may end the OpenDialog, and with it this state.
    state->widget = nullptr;
    const DialogAnswered answered = std::move(state->answered);
    // Hidden first, so that a window the callee shows comes up alone, and a callee that
    // answers every open dialog (the agent ending) does not answer this one twice.
    gtk_widget_hide(GTK_WIDGET(dialog));
    try {
      if (answered) answered(response);
    } catch (...) {
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  static void onDestroy(GtkWidget* widget, gpointer data) {
    auto* state = static_cast<State*>(data);
    g_signal_handlers_disconnect_by_data(widget, state);
    state->widget = nullptr;
  }
};

OpenDialog::OpenDialog(GtkWidget* dialog, DialogAnswered answered)
    : state_(new State{dialog, std::move(answered)}) {
  g_signal_connect(dialog, "response", G_CALLBACK(State::onResponse), state_.get());
  g_signal_connect(dialog, "destroy", G_CALLBACK(State::onDestroy), state_.get());
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

OpenDialog::OpenDialog() = default;

OpenDialog::~OpenDialog() { close(); }

OpenDialog::OpenDialog(OpenDialog&& other) noexcept = default;

OpenDialog& OpenDialog::operator=(OpenDialog&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool OpenDialog::isOpen() const { return state_ && state_->widget; }

GtkWidget* OpenDialog::widget() const { return state_ ? state_->widget : nullptr; }

void OpenDialog::present() const {
  if (isOpen()) gtk_window_present(GTK_WINDOW(state_->widget));
}

void OpenDialog::close() noexcept {
  if (!isOpen()) return;
  GtkWidget* widget = std::exchange(state_->widget, nullptr);
  g_signal_handlers_disconnect_by_data(widget, state_.get());
  gtk_widget_destroy(widget);
}

}  // namespace platform::ui
