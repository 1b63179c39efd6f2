#pragma once
// A desktop of the test's own: a private Xvfb display, a tray host on it (trayer, an XEmbed
// system tray), and a person's hands through xdotool. Screenshots go to the artifacts folder.
// Every wait is for a window or a state, never a fixed time.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace agent::testing {

class PrivateDesktop {
 public:
  PrivateDesktop() {
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp"});
    ::close(pipe[1]);
    std::string number;
    char c;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe[0]);
    if (number.empty()) {
      throw std::runtime_error("Xvfb gave no display (tools/setup.sh installs xvfb)");
    }
    display_ = ":" + number;
    x_ = XOpenDisplay(display_.c_str());
    if (!x_) throw std::runtime_error("cannot open the private display " + display_);
  }
  ~PrivateDesktop() {
    stopTray();
    if (x_) XCloseDisplay(x_);
    end(xvfb_);
  }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  const std::string& display() const { return display_; }

  // Starts a tray host and waits until it owns the system tray selection.
  void startTray() {
    tray_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                   "200", "--height", "24"});
    if (!waitUntil(20, [&] { return trayOwned(); })) {
      throw std::runtime_error("trayer did not take the system tray (tools/setup.sh installs it)");
    }
  }
  void stopTray() {
    end(tray_);
    waitUntil(10, [&] { return !trayOwned(); });
  }

  // xdotool with `arguments` on this display; its standard output, nullopt when it failed.
  std::optional<std::string> xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"timeout", "20", "xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return output(command);
  }

  // The visible windows of process `pid` whose name matches `title` (a regular expression).
  std::vector<std::string> windows(pid_t pid, const std::string& title) const {
    std::vector<std::string> found;
    std::istringstream lines(
        xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", title})
            .value_or(""));
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    return found;
  }
  // Waits for such a window; its id, or empty after `seconds`.
  std::string waitForWindow(pid_t pid, const std::string& title, int seconds = 20) const {
    std::string window;
    waitUntil(seconds, [&] {
      const auto found = windows(pid, title);
      if (!found.empty()) window = found.front();
      return !window.empty();
    });
    return window;
  }
  bool waitForNoWindow(pid_t pid, const std::string& title, int seconds = 20) const {
    return waitUntil(seconds, [&] { return windows(pid, title).empty(); });
  }
  // Gives `window` the keyboard and waits until it has it.
  bool focus(const std::string& window) const {
    return waitUntil(10, [&] {
      xdotool({"windowfocus", "--sync", window});
      return xdotool({"getwindowfocus"}).value_or("") == window + "\n";
    });
  }
  // Waits for a menu of `pid` to open: a visible window of the program's name that is larger
  // than GTK's little helper windows.
  bool waitForMenu(pid_t pid, const std::string& programName) const {
    return waitUntil(20, [&] {
      for (const auto& window : windows(pid, "^" + programName + "$")) {
        const std::string geometry = xdotool({"getwindowgeometry", "--shell", window}).value_or("");
        const auto at = geometry.find("HEIGHT=");
        if (at != std::string::npos && std::atoi(geometry.c_str() + at + 7) > 50) return true;
      }
      return false;
    });
  }

  // Puts `text` on the CLIPBOARD (xclip serves it from the background until another
  // program takes the selection).
  void setClipboard(const std::string& text) const {
    char path[] = "/tmp/nuvarel-clip-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return;
    (void)!::write(file, text.data(), text.size());
    ::close(file);
    // Not through a pipe: the background xclip would hold it open.
    const pid_t pid = spawn({"xclip", "-selection", "clipboard", "-i", path});
    waitpid(pid, nullptr, 0);
    waitUntil(10, [&] { return clipboard() == text; });
    ::unlink(path);
  }
  // The text of the CLIPBOARD selection.
  std::string clipboard() const {
    return output({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}).value_or("");
  }

  // Saves a picture of `window` ("root": the whole screen) as `name`.png in the artifacts
  // folder (NUVAREL_ARTIFACTS_DIR).
  void screenshot(const std::string& window, const std::string& name) const {
    const char* folder = std::getenv("NUVAREL_ARTIFACTS_DIR");
    if (!folder) return;
    std::filesystem::create_directories(folder);
    output(
        {"timeout", "20", "import", "-window", window, std::string(folder) + "/" + name + ".png"});
  }

  template <typename Condition>
  static bool waitUntil(int seconds, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  bool trayOwned() const {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_));
    return XGetSelectionOwner(x_, XInternAtom(x_, name.c_str(), False)) != None;
  }

  // Runs `command` on this display; its standard output goes to `outputPipe` when given.
  // Descriptors without close-on-exec (Xvfb's -displayfd) stay open in it.
  pid_t spawn(const std::vector<std::string>& command, int outputPipe = -1) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
      const int none = ::open("/dev/null", O_RDWR);
      dup2(none, STDIN_FILENO);
      dup2(outputPipe >= 0 ? outputPipe : none, STDOUT_FILENO);
      dup2(none, STDERR_FILENO);
      std::vector<char*> argv;
      for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  std::optional<std::string> output(const std::vector<std::string>& command) const {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = spawn(command, pipe[1]);
    ::close(pipe[1]);
    std::string text;
    char block[4096];
    for (ssize_t n; (n = ::read(pipe[0], block, sizeof block)) > 0;) text.append(block, n);
    ::close(pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
  }

  static void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string display_;
  Display* x_ = nullptr;
  pid_t xvfb_ = -1;
  pid_t tray_ = -1;
};

}  // namespace agent::testing
