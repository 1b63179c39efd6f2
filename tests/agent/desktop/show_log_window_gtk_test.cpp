// The log window drawn by GTK on a real X display: what it shows always matches the log,
// across trimming, Clear, a change of keepLines and lines logged while it was hidden, and a
// hidden window leaves its text alone as lines are logged.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "agent/desktop/show_log_window.h"
#include "platform/text.h"

namespace agent {
namespace {

template <typename Type>
Type* findWidget(GtkWidget* widget, GType type, const char* label = nullptr) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) &&
      (!label || g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)) {
    return reinterpret_cast<Type*>(widget);
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  Type* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) {
    found = findWidget<Type>(GTK_WIDGET(child->data), type, label);
  }
  g_list_free(children);
  return found;
}

class GtkShowLogWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                        "starts Xvfb); DISPLAY is not set";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open " << display;
    logWindow = std::make_unique<ShowLogWindow>(log);
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next) {
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(each->data)), "Show Log") == 0) {
        window = GTK_WIDGET(each->data);
      }
    }
    g_list_free(windows);
    ASSERT_TRUE(window);
    text = gtk_text_view_get_buffer(findWidget<GtkTextView>(window, GTK_TYPE_TEXT_VIEW));
    g_signal_connect(
        text, "changed",
        G_CALLBACK(+[](GtkTextBuffer*, gpointer count) { ++*static_cast<int*>(count); }), &changes);
  }
  void TearDown() override { g_signal_handlers_disconnect_by_data(text, &changes); }

  // Runs the loop until the window shows what the log holds.
  ::testing::AssertionResult caughtUp() {
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (shown() != expected()) {
      if (g_get_monotonic_time() > deadline) {
        return ::testing::AssertionFailure() << "shown:\n" << shown() << "\nlog:\n" << expected();
      }
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return ::testing::AssertionSuccess();
  }
  // Runs the loop until a timer of `ms` milliseconds started now has fired. With `ms` longer
  // than a catch-up waits, a catch-up asked for before has run by then, however slow the
  // machine: the loop runs timers that are due together in one turn.
  static void runLoopFor(guint ms) {
    bool done = false;
    g_timeout_add(
        ms,
        +[](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
  std::string shown() const {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(text, &start, &end);
    gchar* all = gtk_text_buffer_get_text(text, &start, &end, TRUE);
    std::string copy(all);
    g_free(all);
    return copy;
  }
  std::string expected() const { return platform::toUtf8(log.wholeText()); }
  void click(const char* label) {
    gtk_button_clicked(findWidget<GtkButton>(window, GTK_TYPE_BUTTON, label));
  }
  bool clearEnabled() const {
    return gtk_widget_get_sensitive(
        GTK_WIDGET(findWidget<GtkButton>(window, GTK_TYPE_BUTTON, "Clear")));
  }
  // Lines of every shape a line takes: a line break inside (a response's headers), characters
  // of several bytes, one beyond the 16-bit range.
  void logLines(int count) {
    for (int i = 0; i < count; ++i) {
      switch (i % 3) {
        case 0:
          log.logInfo("SSL Result",
                      std::string_view("HTTP/1.0 200 OK\r\nServer: x " + std::to_string(i)));
          break;
        case 1:
          log.logInfo("name", std::u16string_view(u"\u4e2d\u6587 \U0001F511"));
          break;
        default:
          log.logNumber("line", i);
      }
    }
  }

  AgentLog log;
  std::unique_ptr<ShowLogWindow> logWindow;
  GtkWidget* window = nullptr;
  GtkTextBuffer* text = nullptr;
  int changes = 0;
};

TEST_F(GtkShowLogWindow, ShowsWhatTheLogHoldsAsItGrowsAndIsTrimmed) {
  log.setKeepLines(5);
  logLines(3);
  logWindow->show();
  EXPECT_EQ(shown(), expected());
  // Shown, it catches up by itself.
  for (int round = 0; round < 4; ++round) {
    logLines(round + 2);
    ASSERT_TRUE(caughtUp()) << "round " << round;
  }
  log.setKeepLines(0);
  logLines(2);
  EXPECT_TRUE(caughtUp());
  log.setKeepLines(100);
  logLines(150);
  EXPECT_TRUE(caughtUp());
  EXPECT_EQ(log.logLines().size(), 101u);
}

TEST_F(GtkShowLogWindow, ClearEmptiesAtOnceAndTheNextLineAppearsAlone) {
  logLines(4);
  logWindow->show();
  click("Clear");
  EXPECT_EQ(shown(), "");
  EXPECT_FALSE(clearEnabled());
  log.logMessage("after");
  EXPECT_TRUE(caughtUp());
  EXPECT_TRUE(shown().ends_with("] - after\r\n") && log.logLines().size() == 1) << shown();
  EXPECT_TRUE(clearEnabled());
}

TEST_F(GtkShowLogWindow, HiddenItLeavesItsTextAloneAndCatchesUpWhenShown) {
  log.setKeepLines(10);
  logLines(2);
  logWindow->show();
  click("Close");
  changes = 0;
  logLines(40);
  log.clear();
  logLines(3);
  runLoopFor(300);
  EXPECT_EQ(changes, 0);
  logWindow->show();
  EXPECT_EQ(shown(), expected());
  EXPECT_TRUE(clearEnabled());
}

TEST_F(GtkShowLogWindow, CopyTakesEveryLineTheLogShows) {
  logWindow->show();
  logLines(7);  // not yet caught up
  click("Copy");
  // The raw bytes another program gets: GTK's text reading would turn "\r\n" into "\n".
  GtkSelectionData* copied = gtk_clipboard_wait_for_contents(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string("UTF8_STRING"));
  ASSERT_TRUE(copied);
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(copied, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), expected());
  gtk_selection_data_free(copied);
}

}  // namespace
}  // namespace agent
