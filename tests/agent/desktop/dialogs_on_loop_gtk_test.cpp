// The agent's own dialogs on a real X display, beside a real listener on the same loop: each
// is shown and returns, requests are served while it is open, and its answer comes as one more
// callback of the loop, never inside a loop of a dialog's own.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/bridge/component_session_table.h"
#include "agent/desktop/agent_desktop.h"
#include "agent/desktop/origin_dialog.h"
#include "platform/loop_source.h"
#include "agent/listener/request_parser.h"
#include "agent/listener/tls_listener.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui/gtk_user_interface.h"
#include "tests/agent/server/test_support.h"
#include "tests/support/temp_folder.h"

namespace agent {
namespace {

constexpr char kOpenFixture[] = "GET /?InitDLL=NuvarelFixtureComponent.dll HTTP/1.1\r\n";

std::string fromOrigin(const char* origin) {
  return std::string(kOpenFixture) + "Origin: " + origin + "\r\n\r\n";
}

// One request on a connection of its own, sent and read on a thread of its own while the
// test runs the loop; the body of its answer once `answered`.
class PendingRequest {
 public:
  PendingRequest(std::uint16_t port, std::string request)
      : thread_([this, port, request = std::move(request)] {
          testing::TlsClient client;
          if (client.connect(port) && client.send(request)) {
            body_ = testing::bodyOf(client.readResponse());
          }
          answered_ = true;
          g_main_context_wakeup(nullptr);
        }) {}
  ~PendingRequest() { thread_.join(); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  bool answered() const { return answered_; }
  // After answered().
  const std::string& body() const { return body_; }

 private:
  std::atomic<bool> answered_ = false;
  std::string body_;
  std::thread thread_;  // last: it starts once the rest is there
};

// Runs the loop until `done`. The bound only keeps a broken dialog from hanging the suite.
template <typename Done>
::testing::AssertionResult runLoopUntil(Done done) {
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  // Wakes the loop now and then, so that the deadline is seen also when nothing happens.
  const guint waker = g_timeout_add(
      100, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(waker);
  if (done()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not done within a minute";
}

// The visible dialogs titled `title`.
std::vector<GtkDialog*> dialogsTitled(const std::string& title) {
  std::vector<GtkDialog*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* each = windows; each; each = each->next) {
    if (GTK_IS_DIALOG(each->data) && gtk_widget_get_visible(GTK_WIDGET(each->data)) &&
        title == gtk_window_get_title(GTK_WINDOW(each->data))) {
      found.push_back(GTK_DIALOG(each->data));
    }
  }
  g_list_free(windows);
  return found;
}

// Presses the button of `response` in the one dialog titled `title`.
::testing::AssertionResult press(const std::string& title, gint response) {
  const std::vector<GtkDialog*> dialogs = dialogsTitled(title);
  if (dialogs.size() != 1) {
    return ::testing::AssertionFailure() << dialogs.size() << " dialogs titled " << title;
  }
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialogs[0], response);
  if (!button) return ::testing::AssertionFailure() << title << " has no button " << response;
  gtk_button_clicked(GTK_BUTTON(button));
  return ::testing::AssertionSuccess();
}

bool logged(const AgentLog& log, const std::string& entry) {
  for (const auto& line : log.logLines()) {
    if (platform::toUtf8(line).find(entry) != std::string::npos) return true;
  }
  return false;
}

// While it lives, notes a loop running inside another and answers every dialog as closed, so
// that a dialog that waits in a loop of its own fails the test instead of hanging it.
class NestingWatch {
 public:
  NestingWatch() : source_(g_timeout_add(50, onTick, this)) {}
  ~NestingWatch() { g_source_remove(source_); }
  NestingWatch(const NestingWatch&) = delete;
  NestingWatch& operator=(const NestingWatch&) = delete;

  bool seen() const { return seen_; }

 private:
  static gboolean onTick(gpointer data) {
    if (g_main_depth() > 1) {
      static_cast<NestingWatch*>(data)->seen_ = true;
      platform::ui::cancelOpenDialogs();
    }
    return G_SOURCE_CONTINUE;
  }

  guint source_;
  bool seen_ = false;
};

// The agent's parts on this thread's loop: its log, its session table with the origin prompt
// asking, its listener (recording the loop's depth at each request) and its desktop.
class DialogsOnTheLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
      const std::string folder = home_.file(name);
      std::filesystem::create_directory(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      ::setenv(name, folder.c_str(), 1);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the system tray kind of icon, without a host
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "this suite needs an X display; DISPLAY is not set";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open " << display;

    const std::string agentDirectory = std::getenv("NUVAREL_AGENT_DIR");
    sessions_ = std::make_unique<ComponentSessionTable>(
        log_, agentDirectory, platform::privateTempDirectory(), kDefaultValidationPrefix);
    sessions_->setOriginPolicy(&origins_);
    listener_ = std::make_unique<TlsListener>(
        log_, [this](Connection& connection, std::string_view request,
                     std::optional<std::string> origin) {
          depths_.push_back(g_main_depth());
          return handleRequestText(&connection, request, std::move(origin), log_, *sessions_);
        });
    ASSERT_TRUE(listener_->startTlsListener(
        testing::readFile(agentDirectory + "/localhost-cert.der"),
        testing::readFile(agentDirectory + "/localhost-key.der"), testing::freePortTriple()));
    desktop_ = std::make_unique<AgentDesktop>(
        log_, *sessions_, origins_,
        AgentDesktop::Setup{"ZovaPavonet",
                            agentDirectory + "/nuvarel.svg",
                            home_.file("XDG_CONFIG_HOME/nuvarel.conf"),
                            {},
                            [this](bool restart) {
                              quits_.push_back(restart);
                              quitDepth_ = g_main_depth();
                            }});
    nesting_ = std::make_unique<NestingWatch>();
  }
  void TearDown() override {
    EXPECT_FALSE(nesting_ && nesting_->seen()) << "a dialog ran a loop of its own";
    nesting_.reset();
    desktop_.reset();
    if (listener_) listener_->stopTlsListener();
  }

  std::uint16_t port() const { return listener_->listenPort(); }

  const nuvarel::test_support::TempFolder home_;
  AgentLog log_;
  GtkOriginPrompt prompt_;
  OriginPolicy origins_{OriginPolicyMode::ask, {}, prompt_};
  std::unique_ptr<ComponentSessionTable> sessions_;
  std::unique_ptr<TlsListener> listener_;
  std::unique_ptr<AgentDesktop> desktop_;
  std::unique_ptr<NestingWatch> nesting_;
  std::vector<gint> depths_;  // of the loop, at each request handed to the table
  std::vector<bool> quits_;   // the restart flag of each quit asked for
  gint quitDepth_ = 0;
};

TEST_F(DialogsOnTheLoop, AnOriginQuestionHoldsItsRequestWhileTheLoopServesOthers) {
  PendingRequest asking(port(), fromOrigin("https://new.example"));
  ASSERT_TRUE(runLoopUntil([] { return !dialogsTitled("Nuvarel").empty(); }));

  // While the question is open: a local program opens its session, and another new origin is
  // refused at once, as one question is open at a time.
  PendingRequest local(port(), std::string(kOpenFixture) + "\r\n");
  ASSERT_TRUE(runLoopUntil([&] { return local.answered(); }));
  EXPECT_TRUE(local.body().starts_with("||0||")) << local.body();
  PendingRequest other(port(), fromOrigin("https://other.example"));
  ASSERT_TRUE(runLoopUntil([&] { return other.answered(); }));
  EXPECT_EQ(other.body(), "||-1||Origin not allowed||");
  EXPECT_FALSE(asking.answered());
  EXPECT_EQ(depths_, (std::vector<gint>{1, 1, 1})) << "a request was served inside a dialog";

  ASSERT_TRUE(press("Nuvarel", 1));  // Allow
  ASSERT_TRUE(runLoopUntil([&] { return asking.answered(); }));
  EXPECT_TRUE(asking.body().starts_with("||0||")) << asking.body();
  EXPECT_TRUE(dialogsTitled("Nuvarel").empty());
}

TEST_F(DialogsOnTheLoop, MenuCommandsReturnWithTheirDialogOpenAndItsAnswerComesOnTheLoop) {
  const struct {
    TrayCommand command;
    const char* title;
    gint response;
    std::vector<bool> quits;
  } cases[] = {
      {TrayCommand::options, "Options", GTK_RESPONSE_OK, {}},
      {TrayCommand::version, "About Nuvarel", GTK_RESPONSE_OK, {}},
      {TrayCommand::restart, "Restart", GTK_RESPONSE_NO, {}},
      {TrayCommand::exit, "Exit", GTK_RESPONSE_NO, {}},
      {TrayCommand::restart, "Restart", GTK_RESPONSE_YES, {true}},
      {TrayCommand::exit, "Exit", GTK_RESPONSE_YES, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    quits_.clear();
    // A request that comes as the dialog opens, and the answer given from the loop once it is
    // served: a dialog that ran a loop of its own would serve the one and take the other in
    // there, before the command returned.
    PendingRequest request(port(), std::string(kOpenFixture) + "\r\n");
    struct Answer {
      const char* title;
      gint response;
      const PendingRequest* after;
      gint depth = 0;
    } answer{c.title, c.response, &request};
    const platform::LoopSource answering(
        g_idle_source_new(),
        [](gpointer data) {
          auto* given = static_cast<Answer*>(data);
          if (!given->after->answered()) return gboolean(G_SOURCE_CONTINUE);
          given->depth = g_main_depth();
          EXPECT_TRUE(press(given->title, given->response));
          return gboolean(G_SOURCE_REMOVE);
        },
        &answer);
    // Chosen from the loop, as the tray menu does, before anything else there.
    struct Chosen {
      AgentDesktop* desktop;
      TrayCommand command;
      const char* title;
      const Answer* answer;
      bool returned = false;
      bool answeredFirst = false;
      std::size_t openAtReturn = 0;
    } chosen{desktop_.get(), c.command, c.title, &answer};
    GSource* first = g_idle_source_new();
    g_source_set_priority(first, G_PRIORITY_HIGH);
    const platform::LoopSource choosing(
        first,
        [](gpointer data) {
          auto* given = static_cast<Chosen*>(data);
          given->desktop->run(given->command);
          given->desktop->run(given->command);  // brings the open one to the front
          given->answeredFirst = given->answer->depth != 0;
          given->openAtReturn = dialogsTitled(given->title).size();
          given->returned = true;
          return gboolean(G_SOURCE_REMOVE);
        },
        &chosen);

    ASSERT_TRUE(runLoopUntil([&] { return chosen.returned && answer.depth != 0; }));
    EXPECT_FALSE(chosen.answeredFirst) << "answered before the command returned";
    EXPECT_EQ(chosen.openAtReturn, 1u);
    EXPECT_TRUE(request.body().starts_with("||0||")) << request.body();
    EXPECT_EQ(depths_.back(), 1) << "the request was served inside the dialog";
    EXPECT_EQ(answer.depth, 1) << "answered inside the dialog";
    EXPECT_TRUE(dialogsTitled(c.title).empty());
    EXPECT_EQ(quits_, c.quits);
    if (!c.quits.empty()) {
      EXPECT_EQ(quitDepth_, 1);
    }
  }
  // OK in Options applied what the fields showed.
  EXPECT_TRUE(logged(log_, " - Set Keep lines = "));
}

}  // namespace
}  // namespace agent
