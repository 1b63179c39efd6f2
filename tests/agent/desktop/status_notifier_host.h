#pragma once
// A private session bus with a StatusNotifier host on it (status_notifier_host.py), as a
// panel of a desktop session is one. Reads the host's report lines and clicks menu items.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace agent::testing {

class StatusNotifierHost {
 public:
  StatusNotifierHost() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    bus_ = start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1, out[1]);
    ::close(out[1]);
    address_ = readLine(out[0], 20);
    ::close(out[0]);
    buffer_.clear();
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");

    int in[2];
    int report[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    const std::string script = std::string(std::getenv("NUVAREL_SOURCE_DIR")) +
                               "/tests/agent/desktop/status_notifier_host.py";
    host_ = start({"/usr/bin/python3", script}, in[0], report[1]);
    ::close(in[0]);
    ::close(report[1]);
    toHost_ = in[1];
    fromHost_ = report[0];
    if (!waitForLine("ready")) throw std::runtime_error("the StatusNotifier host did not start");
  }
  ~StatusNotifierHost() {
    ::close(toHost_);
    ::close(fromHost_);
    for (const pid_t pid : {host_, bus_}) {
      ::kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  const std::string& address() const { return address_; }

  // Waits for the report line `line`; every line read before it is kept in seen().
  bool waitForLine(const std::string& line, int seconds = 20) {
    for (;;) {
      const std::string next = readLine(fromHost_, seconds);
      if (next.empty()) return false;
      seen_ += next + "\n";
      if (next == line) return true;
    }
  }
  const std::string& seen() const { return seen_; }

  // Clicks the menu item `label` as the panel does when the user picks it.
  bool click(const std::string& label) {
    const std::string command = "click " + label + "\n";
    return ::write(toHost_, command.data(), command.size()) ==
               static_cast<ssize_t>(command.size()) &&
           waitForLine("clicked " + label);
  }

 private:
  // Runs `command` on the private bus once its address is known.
  pid_t start(const std::vector<std::string>& command, int input, int output) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
      const int none = ::open("/dev/null", O_RDWR);
      dup2(input >= 0 ? input : none, STDIN_FILENO);
      dup2(output, STDOUT_FILENO);
      dup2(none, STDERR_FILENO);
      std::vector<char*> argv;
      for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  // One line (without its "\n"), or empty after `seconds`.
  std::string readLine(int fd, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd ready{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return {};
      char block[512];
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n <= 0) return {};
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }

  pid_t bus_ = -1;
  pid_t host_ = -1;
  int toHost_ = -1;
  int fromHost_ = -1;
  std::string address_;
  std::string buffer_;
  std::string seen_;
};

}  // namespace agent::testing
