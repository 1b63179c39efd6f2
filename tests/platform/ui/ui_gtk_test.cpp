// The user-interface contract against the GTK dialogs on a real X display, driven with
// xdotool as a person would: find the window by its title, type, press keys.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/ui/gtk_user_interface.h"
#include "tests/platform/ui/ui_contract.h"
#include "tests/platform/ui/xdotool_run.h"

namespace uitest {
namespace {

class GtkDriver final : public Driver {
 public:
  GtkDriver() : ui_(ui::makeGtkUserInterface()) {
    if (!ui_)
      throw std::runtime_error(std::string("GTK could not open the display ") +
                               std::getenv("DISPLAY"));
  }
  ui::UserInterface& ui() override { return *ui_; }
  bool showsDialogs() const override { return true; }
  void pick(Dialog, const std::string& title, const std::string& path) override {
    start(title, pickPathSteps(path));
  }
  void cancel(Dialog, const std::string& title) override { start(title, {{"key", "Escape"}}); }
  void confirm(const std::string& title) override { start(title, {{"key", "Return"}}); }
  void fill(const std::string& title, const std::string& text) override {
    start(title, {{"key", "ctrl+a"}, {"type", "--delay", "10", text}, {"key", "Return"}});
  }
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

// A form asked for on another thread (a component call on its session's thread) is shown and
// answered on the thread that runs the loop, which goes on serving meanwhile; the asking
// thread gets the answer.
TEST(GtkOnTheLoopThread, AFormAskedForOnAnotherThreadIsShownAndAnsweredOnTheLoop) {
  const auto gtk = ui::makeGtkUserInterface();
  ASSERT_TRUE(gtk);
  struct Recorder : ui::FormBehaviour {
    std::thread::id pressedOn;
    void edited(ui::Form&, int) override {}
    bool pressed(ui::Form&, int) override {
      pressedOn = std::this_thread::get_id();
      return true;
    }
  } behaviour;
  ui::Form form{7, "Asked from a worker", {}};
  form.controls.push_back({.id = 3, .kind = ui::ControlKind::label, .caption = "Go on?"});
  form.controls.push_back({.id = ui::kOkButton, .kind = ui::ControlKind::button, .caption = "OK"});

  // Owned before the asking thread starts, as the agent's loop owns it while it serves.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int ticks = 0;
  const guint ticker = g_timeout_add(
      10,
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  std::optional<int> closedBy;
  std::thread asking([&] {
    closedBy = gtk->showForm(form, behaviour);
    g_main_loop_quit(loop);
  });
  XdotoolRun press("Asked from a worker", {{"key", "Return"}});
  g_main_loop_run(loop);
  asking.join();
  g_source_remove(ticker);
  g_main_loop_unref(loop);
  g_main_context_release(nullptr);

  EXPECT_EQ(press.wait(), 0);
  EXPECT_EQ(closedBy, ui::kOkButton);
  EXPECT_EQ(behaviour.pressedOn, std::this_thread::get_id());
  EXPECT_GT(ticks, 0) << "the loop served while the form was open";
}

INSTANTIATE_TEST_SUITE_P(Gtk, UserInterfaceContract,
                         testing::Values(DriverFactory{
                             "gtk", [] { return std::make_unique<GtkDriver>(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
