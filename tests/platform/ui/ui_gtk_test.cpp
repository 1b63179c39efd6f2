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

constexpr char kForm[] = "Asked for a form";
constexpr char kBox[] = "Asked from the form";

// A form whose OK opens a message box before it closes the form.
struct AskingForm : ui::FormBehaviour {
  explicit AskingForm(ui::UserInterface& ui) : ui(ui) {}
  void edited(ui::Form&, int) override {}
  bool pressed(ui::Form&, int) override {
    pressedOn = std::this_thread::get_id();
    boxAnswer = ui.showMessage({kBox, "Go on?", ui::MessageKind::question});
    return true;
  }

  ui::UserInterface& ui;
  std::thread::id pressedOn;
  ui::MessageAnswer boxAnswer = ui::MessageAnswer::notShown;
};

// A callback posted to the loop once the box shows, which then answers the box: it runs while
// the box is up.
struct Probe {
  int runs = 0;
  int depth = 0;
  std::unique_ptr<XdotoolRun> answer;

  static gboolean run(gpointer data) {
    platform::handedOverThroughGlib(data);
    auto* probe = static_cast<Probe*>(data);
    ++probe->runs;
    probe->depth = g_main_depth();
    probe->answer =
        std::make_unique<XdotoolRun>(kBox, std::vector<XdotoolRun::Step>{{"key", "Return"}});
    return G_SOURCE_REMOVE;
  }
  static gboolean giveUp(gpointer) {
    ui::cancelOpenDialogs();  // so that the test ends, failing on runs
    return G_SOURCE_REMOVE;
  }
};

// The form is asked for on another thread while this one runs the loop (a component call on
// its session's thread in the agent), or on this thread where nothing runs the loop (a program
// calling a component directly). Either way its behaviour runs on the thread that asked, also
// when it opens a message box from a button, and the loop serves meanwhile at its top level,
// never from inside a dialog: a callback posted to it while the box is up runs once, at depth 1.
TEST(GtkDialogsAndTheLoop, NothingRunsInsideADialogAndTheBehaviourRunsOnTheAskingThread) {
  const auto gtk = ui::makeGtkUserInterface();
  ASSERT_TRUE(gtk);
  for (const bool fromWorker : {true, false}) {
    SCOPED_TRACE(fromWorker ? "asked on another thread" : "asked where no loop runs");
    AskingForm behaviour(*gtk);
    ui::Form form{7, kForm, {}};
    form.controls.push_back({.id = 3, .kind = ui::ControlKind::label, .caption = "Go on?"});
    form.controls.push_back(
        {.id = ui::kOkButton, .kind = ui::ControlKind::button, .caption = "OK"});
    XdotoolRun pressOk(kForm, {{"key", "Return"}});
    Probe probe;
    std::thread prober([&probe] {
      const bool shown = XdotoolRun::findWindow(kBox).has_value();
      platform::handingOverThroughGlib(&probe);
      g_main_context_invoke(nullptr, shown ? Probe::run : Probe::giveUp, &probe);
    });

    std::optional<int> closedBy;
    std::thread::id askingThread;
    const auto ask = [&] {
      askingThread = std::this_thread::get_id();
      closedBy = gtk->showForm(form, behaviour);
    };
    if (fromWorker) {
      // Owned before the asking thread starts, as the agent's loop owns it while it serves.
      ASSERT_TRUE(g_main_context_acquire(nullptr));
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      std::thread asking([&] {
        ask();
        g_main_loop_quit(loop);
      });
      g_main_loop_run(loop);
      asking.join();
      g_main_loop_unref(loop);
      g_main_context_release(nullptr);
    } else {
      ask();
    }
    prober.join();

    EXPECT_EQ(pressOk.wait(), 0);
    ASSERT_EQ(probe.runs, 1) << "the box did not show";
    EXPECT_EQ(probe.answer->wait(), 0);
    EXPECT_EQ(probe.depth, 1) << "the loop ran inside a dialog";
    EXPECT_EQ(closedBy, ui::kOkButton);
    EXPECT_EQ(behaviour.boxAnswer, ui::MessageAnswer::ok);
    EXPECT_EQ(behaviour.pressedOn, askingThread);
  }
}

INSTANTIATE_TEST_SUITE_P(Gtk, UserInterfaceContract,
                         testing::Values(DriverFactory{
                             "gtk", [] { return std::make_unique<GtkDriver>(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
