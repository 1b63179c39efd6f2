#pragma once
// Plays a person at an X display with xdotool, for tests of real dialogs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
// command line ("type" takes the rest of its line as text, so steps are lines). Keys sent
// while a loaded machine is still drawing the dialog can be lost: when the window is still
// there afterwards, the steps are played again, and after three tries the window is closed
// with Escape so that the test fails instead of hanging. wait() is 0 when the steps closed it.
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

 private:
  static int play(const std::string& title, const std::vector<Step>& steps) {
    const Step window = {"search", "--onlyvisible",  "--pid", std::to_string(getpid()),
                         "--name", "^" + title + "$"};
    const Step focus = Step{"search", "--sync"} + Step(window.begin() + 1, window.end()) +
                       Step{"windowfocus", "--sync", "%1", "sleep", "0.5"};
    if (xdotool(focus, 30) != 0) return 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      for (const auto& step : steps) xdotool(Step{"sleep", "0.3"} + step, 20);
      if (gone(window)) return 0;
      xdotool(focus, 5);
    }
    for (int attempt = 0; attempt < 10 && !gone(window); ++attempt) {
      xdotool(focus + Step{"key", "Escape"}, 5);
    }
    return 1;
  }

  // Whether the `window` search finds nothing, waiting up to five seconds for it to go.
  static bool gone(const Step& window) {
    for (int i = 0; i < 50; ++i) {
      if (xdotool(window, 5) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static int xdotool(const Step& arguments, int seconds) {
    Step command = {"timeout", std::to_string(seconds), "xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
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
