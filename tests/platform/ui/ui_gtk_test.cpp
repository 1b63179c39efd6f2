// The user-interface contract against the GTK dialogs on a real X display, driven with
// xdotool as a person would: find the window by its title, type, press keys.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/ui/gtk_user_interface.h"
#include "tests/platform/ui/ui_contract.h"

extern char** environ;

namespace uitest {
namespace {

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

class GtkDriver final : public Driver {
 public:
  GtkDriver() : ui_(ui::makeGtkUserInterface()) {
    if (!ui_) ADD_FAILURE() << "GTK could not open the display " << std::getenv("DISPLAY");
  }
  ui::UserInterface& ui() override { return *ui_; }
  bool showsDialogs() const override { return true; }
  void pick(Dialog, const std::string& title, const std::string& path) override {
    // Ctrl+L opens the location field; the typed path and Return accept it.
    start(title, {{"key", "ctrl+l"}, {"type", "--delay", "10", path}, {"key", "Return"}});
  }
  void cancel(Dialog, const std::string& title) override { start(title, {{"key", "Escape"}}); }
  void confirm(const std::string& title) override { start(title, {{"key", "Return"}}); }
  void finish() override {
    ASSERT_TRUE(run_);
    EXPECT_EQ(run_->wait(), 0) << "xdotool did not find or drive the dialog";
    run_.reset();
  }

 private:
  void start(const std::string& title, std::vector<XdotoolRun::Step> steps) {
    run_ = std::make_unique<XdotoolRun>(title, std::move(steps));
  }
  std::unique_ptr<ui::UserInterface> ui_;
  std::unique_ptr<XdotoolRun> run_;
};

// GTK writes recent files and settings under HOME and the XDG folders: keep them private.
class PrivateHome : public testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                        "starts Xvfb); DISPLAY is not set";
    char pattern[] = "/tmp/nuvarel-ui-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      setenv(name, home_.c_str(), 1);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

 private:
  std::string home_;
};

const auto* const kHome = testing::AddGlobalTestEnvironment(new PrivateHome);

INSTANTIATE_TEST_SUITE_P(Gtk, UserInterfaceContract,
                         testing::Values(DriverFactory{
                             "gtk", [] { return std::make_unique<GtkDriver>(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
