#pragma once
// Plays a person at an X display with xdotool, for tests of real dialogs.

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace uitest {

// Plays xdotool steps on a thread of its own (the dialog blocks the test's thread): first
// waits up to 20 seconds for the window titled `title` and focuses it, then runs each step as
// one xdotool command line ("type" takes the rest of its line as text, so steps are lines).
class XdotoolRun {
 public:
  using Step = std::vector<std::string>;
  XdotoolRun(const std::string& title, std::vector<Step> steps) {
    steps.insert(steps.begin(), {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$",
                                 "windowfocus", "--sync", "%1"});
    thread_ = std::thread([steps = std::move(steps), this] {
      for (const auto& step : steps) {
        Step argv = {"timeout", "20", "xdotool", "sleep", "0.3"};
        argv.insert(argv.end(), step.begin(), step.end());
        if ((status_ = run(argv)) != 0) return;
      }
    });
  }
  XdotoolRun(const XdotoolRun&) = delete;
  XdotoolRun& operator=(const XdotoolRun&) = delete;
  ~XdotoolRun() { wait(); }

  int wait() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  static int run(const Step& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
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
