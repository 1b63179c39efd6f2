#pragma once
// Plays a person at an X display with xdotool, for tests of real dialogs.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop_handover.h"

extern char** environ;

namespace uitest {

// One xdotool command line.
using XdotoolStep = std::vector<std::string>;

inline XdotoolStep operator+(XdotoolStep first, const XdotoolStep& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Plays xdotool steps on a thread of its own (the dialog blocks the test's thread): waits up
// to 30 seconds for the window titled `title` of this process (other programs on the same
// display may show dialogs of the same title), focuses it and runs each step as one xdotool
// command line ("type" takes the rest of its line as text, so steps are lines). Before each
// step it waits until the window holds the keyboard focus and the loop running the dialog
// has handled what came before; a "type" step waits for a focused text field first and for
// the window to have taken the text in after. The dialogs run in this process: their state is read
// from GTK on the loop that runs them. Keys a loaded machine loses anyway make the steps play
// again; after three tries the window is closed with Escape so that the test fails instead
// of hanging. wait() is 0 when the steps closed it.
class XdotoolRun {
 public:
  using Step = XdotoolStep;
  XdotoolRun(const std::string& title, std::vector<Step> steps) {
    thread_ =
        std::thread([this, title, steps = std::move(steps)] { status_ = play(title, steps); });
  }
  XdotoolRun(const XdotoolRun&) = delete;
  XdotoolRun& operator=(const XdotoolRun&) = delete;
  ~XdotoolRun() { wait(); }

  int wait() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

  // The X id of the visible window titled `title` of this process, waiting up to 30 seconds
  // for it to show; nullopt when it does not.
  static std::optional<std::string> findWindow(const std::string& title) {
    std::string found;
    if (xdotool(Step{"search", "--sync"} + windowSearch(title), 30, &found) != 0) {
      return std::nullopt;
    }
    return found.substr(0, found.find('\n'));
  }

 private:
  // xdotool's search matches any of its conditions unless told --all.
  static Step windowSearch(const std::string& title) {
    return {"--all",  "--onlyvisible",  "--pid", std::to_string(getpid()),
            "--name", "^" + title + "$"};
  }

  static int play(const std::string& title, const std::vector<Step>& steps) {
    const Step window = Step{"search"} + windowSearch(title);
    const auto found = findWindow(title);
    if (!found) return 1;
    const std::string& id = *found;
    for (int attempt = 0; attempt < 3; ++attempt) {
      for (const auto& step : steps) {
        if (!playStep(id, title, step)) break;
      }
      if (gone(window)) return 0;
    }
    for (int attempt = 0; attempt < 10 && !gone(window); ++attempt) {
      if (focused(id)) xdotool({"key", "Escape"}, 5);
    }
    return 1;
  }

  // False when the dialog did not get into the state the step needs, or did not take it.
  static bool playStep(const std::string& id, const std::string& title, const Step& step) {
    const bool typing = !step.empty() && step.front() == "type";
    const auto ready = [&] {
      const auto state = dialogState(title);
      return state && state->active && (!typing || state->focusedText);
    };
    if (!focused(id) || !until(ready)) return false;
    if (xdotool(step, 20) != 0) return false;
    if (!typing) return true;
    return until([&] {
      const auto state = dialogState(title);
      const auto taken = state ? state->takenText : std::nullopt;
      return taken && taken->starts_with(step.back());
    });
  }

  // Gives window `id` the keyboard focus and waits up to five seconds until the server
  // reports it there.
  static bool focused(const std::string& id) {
    return until([&] {
      std::string focus;
      xdotool({"windowfocus", "--sync", id}, 5);
      return xdotool({"getwindowfocus"}, 5, &focus) == 0 && focus == id + "\n";
    });
  }

  struct DialogState {
    bool active = false;                     // GTK gives the window the keyboard focus
    std::optional<std::string> focusedText;  // the focused widget's, when it is a text field
    // What the window has taken in of the focused field's text: all of it, but in a chooser
    // that opens a file, what it held at the last "selection-changed" (see takenByChooser).
    std::optional<std::string> takenText;
  };

  // The state of the GTK window titled `title`, asked on the loop running the dialog at idle
  // priority, so after every event and redraw pending there. nullopt when there is no such
  // window or the loop does not answer within five seconds.
  static std::optional<DialogState> dialogState(const std::string& title) {
    struct Query {
      std::string title;
      std::promise<std::optional<DialogState>> answer;
    };
    auto query = std::make_shared<Query>();
    query->title = title;
    auto answer = query->answer.get_future();
    auto* const handed = new std::shared_ptr<Query>(query);
    platform::handingOverThroughGlib(handed);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) {
          platform::handedOverThroughGlib(data);
          Query& query = **static_cast<std::shared_ptr<Query>*>(data);
          std::optional<DialogState> state;
          GList* windows = gtk_window_list_toplevels();
          for (GList* item = windows; item; item = item->next) {
            GtkWindow* window = GTK_WINDOW(item->data);
            const char* windowTitle = gtk_window_get_title(window);
            if (!windowTitle || query.title != windowTitle ||
                !gtk_widget_get_visible(GTK_WIDGET(window))) {
              continue;
            }
            state.emplace();
            state->active = gtk_window_is_active(window);
            state->focusedText = fieldText(gtk_window_get_focus(window));
            state->takenText = opensFile(window) ? takenByChooser(window) : state->focusedText;
          }
          g_list_free(windows);
          query.answer.set_value(std::move(state));
          return G_SOURCE_REMOVE;
        },
        handed, [](gpointer data) { delete static_cast<std::shared_ptr<Query>*>(data); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  static bool opensFile(GtkWindow* window) {
    return GTK_IS_FILE_CHOOSER(window) &&
           gtk_file_chooser_get_action(GTK_FILE_CHOOSER(window)) == GTK_FILE_CHOOSER_ACTION_OPEN;
  }

  // A GTK chooser that opens a file takes a typed location in only once a short timer of its
  // own has run after the last key (a Return before it is taken for the folder shown); the
  // timer ends with the chooser's "selection-changed". So the chooser is watched from the first
  // look at it, and what its focused field held at the last such signal is what it has taken
  // in. On the loop.
  static constexpr char kWatched[] = "xdotool-run-watched";
  static constexpr char kTaken[] = "xdotool-run-taken";
  static std::optional<std::string> takenByChooser(GtkWindow* chooser) {
    if (!g_object_get_data(G_OBJECT(chooser), kWatched)) {
      g_object_set_data(G_OBJECT(chooser), kWatched, GINT_TO_POINTER(1));
      g_signal_connect(chooser, "selection-changed",
                       G_CALLBACK(+[](GtkFileChooser* changed, gpointer) {
                         const auto text = fieldText(gtk_window_get_focus(GTK_WINDOW(changed)));
                         g_object_set_data_full(G_OBJECT(changed), kTaken,
                                                g_strdup(text ? text->c_str() : ""), g_free);
                       }),
                       nullptr);
    }
    const auto* taken = static_cast<const char*>(g_object_get_data(G_OBJECT(chooser), kTaken));
    return taken ? std::optional<std::string>(taken) : std::nullopt;
  }

  // The text of `widget` when it is a text field (one line or several); on the loop.
  static std::optional<std::string> fieldText(GtkWidget* widget) {
    if (widget && GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
    if (!widget || !GTK_IS_TEXT_VIEW(widget)) return std::nullopt;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string result = text;
    g_free(text);
    return result;
  }

  // Whether the `window` search finds nothing, waiting up to five seconds for it to go.
  static bool gone(const Step& window) {
    return until([&] { return xdotool(window, 5) != 0; });
  }

  // Whether `condition` holds within five seconds.
  template <typename Condition>
  static bool until(Condition condition) {
    for (int i = 0; i < 100; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Runs xdotool with `arguments` for at most `seconds`; its exit status, and its standard
  // output in `output` when given.
  static int xdotool(const Step& arguments, int seconds, std::string* output = nullptr) {
    Step command = {"timeout", std::to_string(seconds), "xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char block[256];
    for (ssize_t n; spawned == 0 && (n = read(out[0], block, sizeof block)) > 0;) {
      text.append(block, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::thread thread_;
  int status_ = -1;
};

// The steps that pick `path` in an open GTK file chooser: Ctrl+L opens the location field,
// the typed path and Return accept it.
inline std::vector<XdotoolRun::Step> pickPathSteps(const std::string& path) {
  return {{"key", "ctrl+l"}, {"type", "--delay", "10", path}, {"key", "Return"}};
}

}  // namespace uitest
