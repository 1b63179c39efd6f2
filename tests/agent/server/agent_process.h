#pragma once
// The real agent as a child process: a copy of the built agent directory under a path with
// blanks, a private HOME and runtime directory, a settings file on free ports, and its
// standard error captured in a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/server/test_support.h"
#include "tests/support/command.h"

namespace agent::testing {

class AgentProcess {
 public:
  AgentProcess() {
    root_ = std::filesystem::temp_directory_path() /
            ("nuvarel-agent-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(root_);
    agentDirectory_ = root_ / "agent dir";
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::copy(std::getenv("NUVAREL_AGENT_DIR"), agentDirectory_,
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(agentDirectory_ / "ZovaPavonet.conf");
    basePort = ports_.base();
  }
  ~AgentProcess() {
    stop();
    std::filesystem::remove_all(root_);
  }

  std::uint16_t basePort;  // of three ports held for the agent (HeldPortTriple)
  // The X display the agent is started on; empty: none, the agent runs headless.
  std::string display;
  // With a display: the session bus the agent is given (empty: none).
  std::string sessionBus;

  const std::filesystem::path& agentDirectory() const { return agentDirectory_; }
  std::filesystem::path copiesDirectory() const { return root_ / "run" / "nuvarel-copies"; }
  std::filesystem::path home() const { return root_ / "home"; }
  // The user's own settings file, where the Options dialog keeps its values.
  std::filesystem::path userSettingsFile() const {
    return root_ / "home" / "config" / "nuvarel" / "ZovaPavonet.conf";
  }
  std::string executable() const { return (agentDirectory_ / "ZovaPavonet").string(); }

  // The settings file beside the agent: the built certificate on this test's ports, and
  // `extra` lines.
  void writeSettings(const std::string& extra = {}) const {
    std::ofstream out(agentDirectory_ / "ZovaPavonet.conf");
    out << settingsText(extra);
  }
  std::string settingsText(const std::string& extra = {}) const {
    return "certificateFile = localhost-cert.der\nprivateKeyFile = localhost-key.der\n"
           "basePort = " +
           std::to_string(basePort) + "\n" + extra;
  }

  // Starts the agent with `arguments`; its standard error goes to the log file.
  void start(const std::vector<std::string>& arguments = {}) {
    pid_ = launch(executable(), arguments, (root_ / "stderr.txt").string());
  }
  // Runs a further instance to its end and returns its exit status and standard error;
  // `program` is the executable to run (the agent's own by default).
  std::pair<int, std::string> runToEnd(const std::vector<std::string>& arguments = {},
                                       const std::string& program = {}) const {
    const std::string errors = (root_ / "other-stderr.txt").string();
    const pid_t pid = launch(program.empty() ? executable() : program, arguments, errors);
    const int status = waitFor(pid, 30);
    if (status == kTimedOut)
      ADD_FAILURE() << "a further instance did not end:\n" << readFile(errors);
    return {status, readFile(errors)};
  }

  // The agent's answer to the query `query` (the part after "?") on its base port, as curl
  // gets it.
  std::string ask(const std::string& query, int seconds = 30) const {
    return askOn(basePort, query, {}, seconds);
  }
  // The same on `port`, from a page of `origin` (none: a local program).
  static std::string askOn(std::uint16_t port, const std::string& query,
                           const std::string& origin = {}, int seconds = 30) {
    return run("curl -sk --max-time " + std::to_string(seconds) +
               (origin.empty() ? std::string() : " -H 'Origin: " + origin + "'") +
               " 'https://127.0.0.1:" + std::to_string(port) + "/?" + query + "'");
  }

  std::string standardError() const { return readFile((root_ / "stderr.txt").string()); }

  // "||0||<token>||" -> "<token>"
  static std::string tokenOf(const std::string& body) {
    EXPECT_EQ(body.rfind("||0||", 0), 0u) << body;
    return body.size() > 7 ? body.substr(5, body.size() - 7) : std::string();
  }
  // The private copies the agent has now.
  std::size_t copiesLeft() const {
    std::error_code missing;
    std::size_t count = 0;
    for (auto entry = std::filesystem::directory_iterator(copiesDirectory(), missing);
         entry != std::filesystem::directory_iterator(); ++entry) {
      ++count;
    }
    return count;
  }
  // Waits until standard error holds `text` `times` times. A time-out's message shows it.
  ::testing::AssertionResult waitForLog(const std::string& text, int times = 1,
                                        int seconds = 10) const {
    return withStandardError("\"" + text + "\" not logged", poll(seconds, [&] {
                               const std::string errors = standardError();
                               int found = 0;
                               for (auto at = errors.find(text); at != std::string::npos;
                                    at = errors.find(text, at + 1)) {
                                 ++found;
                               }
                               return found >= times;
                             }));
  }
  ::testing::AssertionResult waitUntilServing(std::uint16_t port, int seconds = 10) const {
    return withStandardError("not serving on port " + std::to_string(port),
                             poll(seconds, [&] { return bool(connectLoopback(port)); }));
  }

  // Waits until the agent holds a file whose name ends with `name` open.
  bool waitForOpenFile(const std::string& name, int seconds = 10) const {
    return poll(seconds, [&] {
      std::error_code error;
      for (const auto& entry :
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string().ends_with(name)) {
          return true;
        }
      }
      return false;
    });
  }

  pid_t pid() const { return pid_; }
  // True while the agent's process has not ended.
  bool running() const {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }
  void signal(int number) const { ::kill(pid_, number); }
  // The exit status once the agent has ended (-1 after a signal, -2 after a time-out, which
  // also fails the test with the agent's standard error).
  int waitForExit(int seconds = 10) {
    const int status = waitFor(pid_, seconds);
    pid_ = -1;
    if (status == kTimedOut) ADD_FAILURE() << "the agent did not end:\n" << standardError();
    return status;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitFor(pid_, 10);
    pid_ = -1;
  }

  template <typename Condition>
  static bool poll(int seconds, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // A shell command's standard output (standard error dropped).
  static std::string run(const std::string& command) {
    return nuvarel::test_support::run(command + " 2>/dev/null");
  }

 private:
  static constexpr int kTimedOut = -2;

  ::testing::AssertionResult withStandardError(const std::string& what, bool done) const {
    if (done) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << "; the agent's standard error:\n"
                                         << standardError();
  }

  static int& counter() {
    static int value = 0;
    return value;
  }

  static int waitFor(pid_t pid, int seconds) {
    int status = 0;
    const bool ended = poll(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kTimedOut;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t launch(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& errors) const {
    const std::string home = (root_ / "home").string();
    const std::string runtime = (root_ / "run").string();
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      if (display.empty()) {
        unsetenv("DISPLAY");
      } else {
        // No tray host of the session the tests run in: the agent finds the one the test
        // starts. A headless agent keeps the bus, which a token module may talk over.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!sessionBus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
      }
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      dup2(err, STDERR_FILENO);
      const int none = ::open("/dev/null", O_RDWR);
      dup2(none, STDIN_FILENO);
      dup2(none, STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  HeldPortTriple ports_;
  std::filesystem::path root_;
  std::filesystem::path agentDirectory_;
  pid_t pid_ = -1;
};

}  // namespace agent::testing
