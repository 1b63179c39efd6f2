// The agent on a desktop, used as a person uses it: the tray icon's menu, Options, About,
// the log window with Clear and Copy, Restart and Exit with their confirmations, a second
// start, and a tray host that goes and comes back. Screenshots of each window are kept.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "tests/agent/desktop/private_desktop.h"
#include "tests/agent/desktop/status_notifier_host.h"
#include "tests/agent/server/agent_process.h"

namespace agent {
namespace {

using testing::AgentProcess;
using testing::PrivateDesktop;

constexpr char kTrayTitle[] = "^Nuvarel - ZovaPavonet\\(4\\.2\\.3\\.30\\)$";
enum MenuItem { kOptions, kShowLog, kVersion, kRestart, kExit };

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An InitDLL from a page with `origin`, in the background: the agent may ask the user first.
std::future<std::string> openSessionFrom(std::uint16_t port, const std::string& origin) {
  return std::async(std::launch::async, [=] {
    return AgentProcess::askOn(port, "InitDLL=NuvarelFixtureComponent.dll", origin, 60);
  });
}

// One agent with its UI on a private desktop with a tray host.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop.startTray();
    agent.display = desktop.display();
    agent.writeSettings(extraSettings);
    // The log lines the menu commands write reach standard error only in full.
    agent.start({"--verbose"});
    ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
    tray = desktop.waitForWindow(agent.pid(), kTrayTitle);
    ASSERT_FALSE(tray.empty()) << "no tray icon with the tip\n" << agent.standardError();
  }

  // Right-clicks the icon and picks `item` with the keyboard, as the menu reads.
  void choose(MenuItem item, const std::string& screenshot = {}) {
    ASSERT_TRUE(desktop.xdotool({"mousemove", "--window", tray, "8", "8", "click", "3"}));
    ASSERT_TRUE(desktop.waitForMenu(agent.pid(), "ZovaPavonet")) << "the menu did not open";
    if (!screenshot.empty()) desktop.screenshot("root", screenshot);
    std::vector<std::string> keys = {"key"};
    for (int i = 0; i <= item; ++i) keys.push_back("Down");
    keys.push_back("Return");
    ASSERT_TRUE(desktop.xdotool(keys));
  }

  // Waits for the window `title` and gives it the keyboard; its id.
  std::string focused(const std::string& title, const std::string& screenshot) {
    const std::string window = desktop.waitForWindow(agent.pid(), "^" + title + "$");
    EXPECT_FALSE(window.empty()) << "no window " << title;
    if (window.empty()) return window;
    EXPECT_TRUE(desktop.focus(window));
    desktop.screenshot(window, screenshot);
    return window;
  }

  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> command = {"key", "--delay", "40"};
    command.insert(command.end(), names.begin(), names.end());
    ASSERT_TRUE(desktop.xdotool(command));
  }
  void type(const std::string& text) {
    ASSERT_TRUE(desktop.xdotool({"type", "--delay", "40", text}));
  }

  enum LogButton { kClose, kClear, kCopy };
  // Opens the log window from the menu and presses `button`: Close has the keyboard, Clear
  // and Copy are one and two Shift+Tab away.
  void pressLogButton(LogButton button, const std::string& screenshot) {
    choose(kShowLog);
    const std::string window = focused("Show Log", screenshot);
    ASSERT_FALSE(window.empty());
    std::vector<std::string> presses(button, "shift+Tab");
    presses.push_back("space");
    keys(presses);
  }
  // The log window's text, through its Copy button and the clipboard.
  std::string copiedLog(const std::string& screenshot) {
    constexpr char kBefore[] = "(nothing copied)";
    desktop.setClipboard(kBefore);
    pressLogButton(kCopy, screenshot);
    std::string text;
    PrivateDesktop::waitUntil(10, [&] { return (text = desktop.clipboard()) != kBefore; });
    return text;
  }

  // Opens Options by a double click on the icon and gives it the keyboard; its id. An icon
  // that has only just docked (after a restart the tray is still placing it) may miss the
  // first double click, so it is clicked again until the window shows.
  std::string openOptions(const std::string& screenshot) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      desktop.xdotool({"mousemove", "--window", tray, "8", "8", "click", "--repeat", "2", "--delay",
                       "80", "1"});
      if (!desktop.waitForWindow(agent.pid(), "^Options$", 5).empty()) break;
    }
    return focused("Options", screenshot);
  }

  // Opens Options, types both values and presses OK.
  void setOptions(const std::string& keepLines, const std::string& timeout,
                  const std::string& screenshot) {
    ASSERT_FALSE(openOptions(screenshot).empty());
    keys({"ctrl+a"});
    type(keepLines);
    keys({"Tab", "ctrl+a"});
    type(timeout);
    keys({"Return"});
    ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options$"));
  }

  // GTK's warnings and criticals on standard error mean a fault of ours.
  void TearDown() override {
    const std::string errors = agent.standardError();
    EXPECT_EQ(errors.find("-CRITICAL **"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("-WARNING **"), std::string::npos) << errors;
  }

  PrivateDesktop desktop;
  AgentProcess agent;
  std::string tray;
  std::string extraSettings;  // settings lines of a test's own
};

TEST_F(Desktop, MenuCommandsOptionsAndTheLogWindow) {
  // Version: the About box.
  choose(kVersion, "tray-menu");
  ASSERT_FALSE(focused("About Nuvarel", "about").empty());
  keys({"Return"});
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^About Nuvarel$"));

  // Options with a time-out logs both lines; 0 logs only the first. Letters are refused.
  setOptions("100", "5x", "options");
  ASSERT_TRUE(agent.waitForLog("Set Timeout (mins) = 5(0x00000005)")) << agent.standardError();
  EXPECT_TRUE(agent.waitForLog("Set Keep lines = 100(0x00000064)"));
  // A number past a field's cap turns into the cap as it is typed; the caps stand beside the
  // fields.
  ASSERT_FALSE(openOptions("options-caps").empty());
  keys({"ctrl+a"});
  type("99999999999");
  desktop.setClipboard("-");
  keys({"ctrl+a", "ctrl+c"});
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] { return desktop.clipboard() == "100000"; }))
      << desktop.clipboard();
  keys({"Tab", "ctrl+a"});
  type("99999999999");
  keys({"ctrl+a", "ctrl+c"});
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] { return desktop.clipboard() == "527040"; }))
      << desktop.clipboard();
  desktop.screenshot(desktop.waitForWindow(agent.pid(), "^Options$"), "options-capped");
  keys({"Escape"});
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options$"));
  setOptions("3", "0", "options-zero");
  ASSERT_TRUE(agent.waitForLog("Set Keep lines = 3(0x00000003)"));
  EXPECT_EQ(countOf(agent.standardError(), "Set Timeout (mins)"), 1u);
  const std::string kept = "keepLines = 3\nsessionTimeoutMinutes = 0\nmoduleCallSeconds = 120\n";
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] {
    return testing::readFile(agent.userSettingsFile().string()) == kept;
  })) << testing::readFile(agent.userSettingsFile().string());

  // With 3 lines kept the window shows the newest 4, each as the log wrote it.
  for (int i = 0; i < 3; ++i) agent.ask("ExecMethod=GetDllVersion&DLLToken=1");
  const std::string shown = copiedLog("show-log");
  EXPECT_EQ(countOf(shown, "\r\n["), 3u) << shown;
  EXPECT_TRUE(shown.starts_with("[") && shown.ends_with("\r\n")) << shown;

  // Clear empties the window; the next line (Options with time-out 0 logs one) appears alone.
  pressLogButton(kClear, "show-log-before-clear");
  setOptions("3", "0", "options-after-clear");
  ASSERT_TRUE(agent.waitForLog("Set Keep lines = 3(0x00000003)", 2));
  const std::string after = copiedLog("show-log-after-clear");
  EXPECT_TRUE(after.starts_with("[") && after.ends_with("] - Set Keep lines = 3(0x00000003)\r\n") &&
              countOf(after, "\r\n") == 1)
      << after;

  // Close hides the window; the agent serves on.
  pressLogButton(kClose, "show-log-close");
  EXPECT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Show Log$"));
}

// A folder others may write is not used for the user's settings; the user hears of it.
TEST_F(Desktop, OptionsThatCannotBeKeptSaySo) {
  const auto folder = agent.userSettingsFile().parent_path();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  setOptions("42", "9", "options-not-kept-before");
  EXPECT_TRUE(agent.waitForLog("Set Timeout (mins) = 9(0x00000009)"));
  EXPECT_TRUE(agent.waitForLog("ERROR - Options not kept for the next start = " + folder.string() +
                               " can be written by other users"));
  const std::string notice = focused("Options not kept", "options-not-kept");
  ASSERT_FALSE(notice.empty());
  keys({"Return"});
  EXPECT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options not kept$"));
  EXPECT_FALSE(std::filesystem::exists(agent.userSettingsFile()));
}

// "Always allow" that cannot be kept lets the page in and says why it is not kept.
TEST_F(Desktop, AnAllowedOriginThatCannotBeKeptSaysSo) {
  const auto folder = agent.userSettingsFile().parent_path();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  auto first = openSessionFrom(agent.basePort, "https://bank.example");
  ASSERT_FALSE(focused("Nuvarel", "origin-prompt-not-kept").empty());
  keys({"shift+Tab", "space"});
  EXPECT_TRUE(first.get().starts_with("||0||"));
  const std::string notice = focused("Allowed origins not kept", "origin-not-kept");
  ASSERT_FALSE(notice.empty());
  keys({"Return"});
  EXPECT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Allowed origins not kept$"));
  EXPECT_FALSE(std::filesystem::exists(agent.userSettingsFile()));
  EXPECT_TRUE(openSessionFrom(agent.basePort, "https://bank.example").get().starts_with("||0||"));
}

TEST_F(Desktop, RestartAndExitAskFirstAndOptionsSurviveARestart) {
  setOptions("250", "7", "options-before-restart");
  ASSERT_TRUE(agent.waitForLog("Set Timeout (mins) = 7(0x00000007)"));

  // No keeps the agent; Yes starts it again (the same process image, so the same pid).
  choose(kRestart);
  ASSERT_FALSE(focused("Restart", "restart").empty());
  keys({"alt+n"});
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Restart$"));
  choose(kRestart);
  ASSERT_FALSE(focused("Restart", "restart").empty());
  keys({"alt+y"});
  ASSERT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", 2)) << agent.standardError();
  ASSERT_TRUE(agent.waitForLog("Tray icon shown = system tray", 2));
  ASSERT_FALSE((tray = desktop.waitForWindow(agent.pid(), kTrayTitle)).empty());

  // The restarted agent's Options show the kept values (copied out of the fields).
  ASSERT_FALSE(openOptions("options-after-restart").empty());
  desktop.setClipboard("-");
  keys({"ctrl+a", "ctrl+c"});
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] { return desktop.clipboard() == "250"; }));
  keys({"Tab", "ctrl+a", "ctrl+c"});
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] { return desktop.clipboard() == "7"; }));
  keys({"Escape"});
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options$"));

  choose(kExit);
  ASSERT_FALSE(focused("Exit", "exit").empty());
  keys({"alt+n"});
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Exit$"));
  EXPECT_TRUE(agent.waitUntilServing(agent.basePort));
  choose(kExit);
  ASSERT_FALSE(focused("Exit", "exit").empty());
  keys({"alt+y"});
  EXPECT_EQ(agent.waitForExit(), 0);
}

TEST_F(Desktop, ASecondStartShowsTheLogWindowAndTheIconComesBackWithItsHost) {
  const auto [status, errors] = agent.runToEnd();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(errors, "ZovaPavonet: already running; its log window is shown\n");
  ASSERT_FALSE(focused("Show Log", "show-log-second-start").empty());

  desktop.stopTray();
  ASSERT_TRUE(agent.waitForLog("ERROR - Tray icon lost its notification area"));
  desktop.startTray();
  ASSERT_TRUE(agent.waitForLog("Tray icon shown = system tray", 2)) << agent.standardError();
  ASSERT_FALSE((tray = desktop.waitForWindow(agent.pid(), kTrayTitle)).empty());
  choose(kVersion);
  ASSERT_FALSE(focused("About Nuvarel", "about-after-tray-restart").empty());
  keys({"Return"});
  EXPECT_TRUE(desktop.waitForNoWindow(agent.pid(), "^About Nuvarel$"));
}

TEST_F(Desktop, ThePageOriginIsAskedOnceAndAlwaysAllowIsKeptUntilRemoved) {
  constexpr char kPrompt[] = "^Nuvarel$";
  // A settings folder the user made readable by others is still the user's own.
  std::filesystem::create_directories(agent.userSettingsFile().parent_path());
  std::filesystem::permissions(
      agent.userSettingsFile().parent_path(),
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
          std::filesystem::perms::others_exec);
  // Always allow: served, kept in the settings file, never asked again.
  auto first = openSessionFrom(agent.basePort, "https://bank.example");
  ASSERT_FALSE(focused("Nuvarel", "origin-prompt").empty());
  keys({"shift+Tab", "space"});
  EXPECT_TRUE(first.get().starts_with("||0||"));
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] {
    return testing::readFile(agent.userSettingsFile().string()) ==
           "allowedOrigins = https://bank.example\n";
  })) << testing::readFile(agent.userSettingsFile().string());
  EXPECT_TRUE(openSessionFrom(agent.basePort, "https://bank.example").get().starts_with("||0||"));
  EXPECT_TRUE(desktop.windows(agent.pid(), kPrompt).empty());

  // Deny (the key's default): refused, and not asked again in this run.
  auto denied = openSessionFrom(agent.basePort, "https://other.example");
  ASSERT_FALSE(focused("Nuvarel", "origin-prompt-deny").empty());
  keys({"Return"});
  EXPECT_EQ(denied.get(), "||-1||Origin not allowed||");
  EXPECT_EQ(openSessionFrom(agent.basePort, "https://other.example").get(),
            "||-1||Origin not allowed||");
  // Nor is another page of its site for a while: answered at once, with no prompt.
  EXPECT_EQ(openSessionFrom(agent.basePort, "https://www.other.example").get(),
            "||-1||Origin not allowed||");
  EXPECT_TRUE(desktop.windows(agent.pid(), kPrompt).empty());
  // A local program sends no Origin and is never asked.
  EXPECT_TRUE(agent.ask("InitDLL=NuvarelFixtureComponent.dll").starts_with("||0||"));

  // Options lists the allowed origin; Remove takes it off, and OK keeps that.
  ASSERT_FALSE(openOptions("options-origins").empty());
  keys({"Tab", "Tab", "Tab", "space", "Tab", "space"});
  desktop.screenshot(desktop.waitForWindow(agent.pid(), "^Options$"), "options-origin-removed");
  keys({"shift+Tab", "shift+Tab", "Return"});
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options$"));
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] {
    return testing::readFile(agent.userSettingsFile().string()).starts_with("allowedOrigins = \n");
  })) << testing::readFile(agent.userSettingsFile().string());
  auto again = openSessionFrom(agent.basePort, "https://bank.example");
  EXPECT_FALSE(focused("Nuvarel", "origin-prompt-again").empty());
  keys({"Return"});
  EXPECT_EQ(again.get(), "||-1||Origin not allowed||");
}

class DesktopWithAListedOrigin : public Desktop {
 protected:
  DesktopWithAListedOrigin() { extraSettings = "allowedOrigins = https://bank.example\n"; }
};

TEST_F(DesktopWithAListedOrigin, ManyNewOriginsAtOnceOpenOnePromptAndKeepNobodyOut) {
  auto first = openSessionFrom(agent.basePort, "https://made-up0.example");
  ASSERT_FALSE(focused("Nuvarel", "origin-prompt-flood").empty());
  // made-up1 is refused first, so its site is first in line for the next prompt.
  EXPECT_EQ(openSessionFrom(agent.basePort, "https://made-up1.example").get(),
            "||-1||Origin not allowed||");
  std::vector<std::future<std::string>> others;
  for (int i = 2; i < 150; ++i) {
    others.push_back(
        openSessionFrom(agent.basePort, "https://made-up" + std::to_string(i) + ".example"));
  }
  for (auto& other : others) EXPECT_EQ(other.get(), "||-1||Origin not allowed||");
  EXPECT_EQ(desktop.windows(agent.pid(), "^Nuvarel$").size(), 1u);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(AgentProcess::askOn(agent.basePort, "InitDLL=NuvarelFixtureComponent.dll",
                                  "https://bank.example")
                  .starts_with("||0||"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  keys({"Return"});
  EXPECT_EQ(first.get(), "||-1||Origin not allowed||");
  // Refused while the prompt was open is no answer: the site first in line is asked on its
  // next try.
  auto later = openSessionFrom(agent.basePort, "https://made-up1.example");
  ASSERT_FALSE(focused("Nuvarel", "origin-prompt-after-flood").empty());
  keys({"Return"});
  EXPECT_EQ(later.get(), "||-1||Origin not allowed||");
}

// The user's own settings file at 0666 when the agent starts: anyone could have written it.
class DesktopWithARefusedSettingsFile : public Desktop {
 protected:
  DesktopWithARefusedSettingsFile() {
    std::filesystem::create_directories(agent.userSettingsFile().parent_path());
    std::ofstream(agent.userSettingsFile()) << kPlanted;
    std::filesystem::permissions(agent.userSettingsFile(), std::filesystem::perms(0666));
  }
  static constexpr char kPlanted[] = "keepLines = 5\n";
};

TEST_F(DesktopWithARefusedSettingsFile, OptionsShowsTheFileIsNotUsedAndLeavesIt) {
  const std::string refusal = agent.userSettingsFile().string() +
                              ": the file can be written by others than its owner (mode 0666)";
  EXPECT_TRUE(agent.waitForLog("ERROR - Settings file ignored = " + refusal));
  // The log keeps its default, not the file's 5.
  ASSERT_FALSE(openOptions("options-refused-file").empty());
  desktop.setClipboard("-");
  keys({"ctrl+a", "ctrl+c"});
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] { return desktop.clipboard() == "100"; }));
  // The note stands above the fields: one Shift+Tab away, and selected when reached.
  desktop.setClipboard("-");
  keys({"shift+Tab", "ctrl+c"});
  EXPECT_TRUE(PrivateDesktop::waitUntil(10, [&] { return desktop.clipboard() != "-"; }));
  EXPECT_EQ(desktop.clipboard(), "Not used: " + refusal);
  // OK does not take the file over.
  keys({"Tab", "ctrl+a"});
  type("42");
  keys({"Return"});
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options$"));
  EXPECT_TRUE(agent.waitForLog("ERROR - Options not kept for the next start = " + refusal));
  ASSERT_FALSE(focused("Options not kept", "options-refused-file-not-kept").empty());
  keys({"Return"});
  EXPECT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options not kept$"));
  EXPECT_EQ(testing::readFile(agent.userSettingsFile().string()), kPlanted);
}

TEST(DesktopWithoutTray, TheAgentServesAndSaysWhyThereIsNoIcon) {
  PrivateDesktop desktop;
  AgentProcess agent;
  agent.display = desktop.display();
  agent.writeSettings();
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  EXPECT_TRUE(
      agent.waitForLog("ERROR - No notification area (StatusNotifier host or system "
                       "tray) found"))
      << agent.standardError();
  // --headless on the same display: no windows at all.
  AgentProcess headless;
  headless.display = desktop.display();
  headless.writeSettings();
  headless.start({"--headless"});
  ASSERT_TRUE(headless.waitUntilServing(headless.basePort)) << headless.standardError();
  EXPECT_TRUE(desktop.windows(headless.pid(), ".*").empty());
}

TEST(DesktopWithStatusNotifier, ThePanelShowsTheItemWithItsMenuAndRunsItsCommands) {
  PrivateDesktop desktop;
  testing::StatusNotifierHost panel;
  AgentProcess agent;
  agent.display = desktop.display();
  agent.sessionBus = panel.address();
  agent.writeSettings();
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  ASSERT_TRUE(panel.waitForLine("item Nuvarel - ZovaPavonet(4.2.3.30)")) << panel.seen();
  ASSERT_TRUE(panel.waitForLine("menu Options|Show Log|Version|Restart|Exit")) << panel.seen();
  EXPECT_TRUE(agent.waitForLog("Tray icon shown = StatusNotifier"));

  ASSERT_TRUE(panel.click("Version"));
  const std::string about = desktop.waitForWindow(agent.pid(), "^About Nuvarel$");
  ASSERT_FALSE(about.empty());
  desktop.screenshot(about, "status-notifier-about");
  ASSERT_TRUE(desktop.focus(about));
  ASSERT_TRUE(desktop.xdotool({"key", "Return"}));
  ASSERT_TRUE(desktop.waitForNoWindow(agent.pid(), "^About Nuvarel$"));
  ASSERT_TRUE(panel.click("Exit"));
  const std::string exit = desktop.waitForWindow(agent.pid(), "^Exit$");
  ASSERT_FALSE(exit.empty());
  ASSERT_TRUE(desktop.focus(exit));
  ASSERT_TRUE(desktop.xdotool({"key", "alt+y"}));
  EXPECT_EQ(agent.waitForExit(), 0);
}

// A confirmed Restart or Exit ends the dialogs that are open, as a stop signal does: the
// agent's own (About, and Options over it) and a component's (a file chooser).
TEST(DesktopWithStatusNotifier, RestartAndExitEndTheDialogsThatAreOpen) {
  PrivateDesktop desktop;
  testing::StatusNotifierHost panel;
  AgentProcess agent;
  agent.display = desktop.display();
  agent.sessionBus = panel.address();
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  ASSERT_TRUE(panel.waitForLine("menu Options|Show Log|Version|Restart|Exit")) << panel.seen();
  const auto confirm = [&](const char* title) {
    ASSERT_TRUE(panel.click(title));
    const std::string box = desktop.waitForWindow(agent.pid(), std::string("^") + title + "$");
    ASSERT_FALSE(box.empty()) << title;
    ASSERT_TRUE(desktop.focus(box));
    ASSERT_TRUE(desktop.xdotool({"key", "alt+y"}));
  };

  ASSERT_TRUE(panel.click("Version"));
  ASSERT_FALSE(desktop.waitForWindow(agent.pid(), "^About Nuvarel$").empty());
  ASSERT_TRUE(panel.click("Options"));
  ASSERT_FALSE(desktop.waitForWindow(agent.pid(), "^Options$").empty());
  confirm("Restart");
  ASSERT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", 2)) << agent.standardError();
  EXPECT_TRUE(desktop.waitForNoWindow(agent.pid(), "^About Nuvarel$"));
  EXPECT_TRUE(desktop.waitForNoWindow(agent.pid(), "^Options$"));
  ASSERT_TRUE(panel.waitForLine("menu Options|Show Log|Version|Restart|Exit")) << panel.seen();

  const std::string token = AgentProcess::tokenOf(agent.ask("InitDLL=ZovaPkcs11ATX.dll"));
  auto hashed = std::async(std::launch::async, [&] {
    return agent.ask("ExecMethod=HashFile&DLLToken=" + token + "&Param1=&Param2=0", 60);
  });
  ASSERT_FALSE(
      desktop.waitForWindow(agent.pid(), "^Please select a file to perform digest$").empty());
  confirm("Exit");
  EXPECT_EQ(agent.waitForExit(), 0);
  const std::string answer = hashed.get();
  EXPECT_EQ(answer.rfind("||0||", 0), 0u) << "the cancelled call is answered: " << answer;
}

}  // namespace
}  // namespace agent
