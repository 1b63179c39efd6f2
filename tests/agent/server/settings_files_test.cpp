// The real agent with settings and state files that another account could have written or put
// in place: each is left out, named with its cause on standard error (the log's mirror), and
// the agent serves on without it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/agent/server/agent_process.h"
#include "tests/support/other_account.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using nuvarel::test_support::OtherAccount;
using testing::AgentProcess;
using testing::countOf;

constexpr char kFixture[] = "NuvarelFixtureComponent.dll";
constexpr char kIgnored[] = "ERROR - Settings file ignored = ";
// What the user's settings say in every case: applied, no page may open a session.
constexpr char kListOnly[] = "originPolicy = list\n";

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(other.uid().empty()) << "these tests need a second account (run as root)";
    ASSERT_NE(other.id(), ::geteuid());
  }

  // A file with `text`, owned by `owner`, at `mode`.
  static void write(const fs::path& path, const std::string& text, uid_t owner, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  // A folder of the other account beside the home, with its own settings file in it.
  fs::path othersFolder(const AgentProcess& agent) const {
    const fs::path folder = agent.home().parent_path() / "other";
    fs::create_directories(folder);
    write(folder / "ZovaPavonet.conf", kListOnly, other.id(), 0644);
    EXPECT_EQ(::chown(folder.c_str(), other.id(), static_cast<gid_t>(-1)), 0);
    return folder;
  }
  bool pageAdmitted(const AgentProcess& agent) const {
    return AgentProcess::askOn(agent.basePort, std::string("InitDLL=") + kFixture,
                               "https://bank.example")
        .starts_with("||0||");
  }

  OtherAccount other;
};

TEST_F(SettingsFiles, TheUsersSettingsInEachStateAnotherAccountCouldWriteAreIgnoredAndNamed) {
  struct Case {
    const char* name;
    std::function<void(const AgentProcess&)> make;
    std::string cause;  // "" when the file is applied; HOME, OTHER and UID stand for the names
  };
  const auto settings = [](const AgentProcess& agent) { return agent.userSettingsFile(); };
  const auto folder = [](const AgentProcess& agent) {
    return agent.userSettingsFile().parent_path();
  };
  const Case cases[] = {
      {"the user's own", [](const AgentProcess&) {}, ""},
      {"the folder owned by another account",
       [&](const AgentProcess& agent) {
         ASSERT_EQ(::chown(folder(agent).c_str(), other.id(), static_cast<gid_t>(-1)), 0);
       },
       "the folder HOME/config/nuvarel belongs to another account (uid UID)"},
      {"the user's folder at 0777, the file another account's",
       [&](const AgentProcess& agent) {
         fs::permissions(folder(agent), fs::perms::all);
         write(settings(agent), kListOnly, other.id(), 0644);
       },
       "the folder HOME/config/nuvarel can be written by others than its owner (mode 0777)"},
      {"the file a link to another account's file",
       [&](const AgentProcess& agent) {
         fs::remove(settings(agent));
         fs::create_symlink(othersFolder(agent) / "ZovaPavonet.conf", settings(agent));
       },
       "the link HOME/config/nuvarel/ZovaPavonet.conf leads out of the home folder HOME (to "
       "OTHER/ZovaPavonet.conf)"},
      {"the file at 0666",
       [&](const AgentProcess& agent) { fs::permissions(settings(agent), fs::perms(0666)); },
       "the file can be written by others than its owner (mode 0666)"},
      {"the folder a link to another account's folder",
       [&](const AgentProcess& agent) {
         fs::remove_all(folder(agent));
         fs::create_directory_symlink(othersFolder(agent), folder(agent));
       },
       "the link HOME/config/nuvarel leads out of the home folder HOME (to OTHER)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentProcess agent;
    agent.writeSettings();
    fs::create_directories(folder(agent));
    fs::permissions(folder(agent), fs::perms::owner_all);
    write(settings(agent), kListOnly, ::geteuid(), 0600);
    c.make(agent);
    agent.start();
    ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
    EXPECT_EQ(pageAdmitted(agent), !c.cause.empty()) << agent.standardError();
    std::string cause = c.cause;
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"HOME", agent.home().string()},
          {"OTHER", (agent.home().parent_path() / "other").string()},
          {"UID", other.uid()}}) {
      for (auto at = cause.find(name); at != std::string::npos; at = cause.find(name, at)) {
        cause.replace(at, name.size(), value);
        at += value.size();
      }
    }
    const std::string errors = agent.standardError();
    if (c.cause.empty()) {
      EXPECT_EQ(errors.find(kIgnored), std::string::npos) << errors;
    } else {
      EXPECT_EQ(countOf(errors, kIgnored + settings(agent).string() + ": " + cause + "\n"), 1u)
          << errors;
    }
  }
}

// Files of the agent's own directory may be root's too, but no one else may write them.
TEST_F(SettingsFiles, TheAgentsOwnSettingsAndAllowListMustNotBeWritableByOthers) {
  AgentProcess agent;
  agent.writeSettings(kListOnly);
  const fs::path own = agent.agentDirectory() / "ZovaPavonet.conf";
  fs::permissions(own, fs::perms(0664));
  const fs::path allowList = agent.agentDirectory() / "Pavonet.ini";
  fs::permissions(allowList, fs::perms(0666));
  const std::string writable = ": the file can be written by others than its owner (mode 0664)";
  // Named with --settings, such a file ends the agent, as a missing one does.
  const auto [status, errors] = agent.runToEnd({"--settings", own.string()});
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("cannot read the settings file " + own.string() + writable),
            std::string::npos)
      << errors;
  // The port comes from the user's own settings, which are used.
  fs::create_directories(agent.userSettingsFile().parent_path());
  std::ofstream(agent.userSettingsFile()) << "basePort = " << agent.basePort << "\n";
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  // The settings beside the program are left out: every page is admitted.
  EXPECT_TRUE(agent.waitForLog(kIgnored + own.string() + writable));
  EXPECT_EQ(AgentProcess::askOn(agent.basePort, std::string("InitDLL=") + kFixture,
                                "https://bank.example"),
            "||-1||Unable to load the specified DLL file||");
  agent.stop();

  fs::permissions(own, fs::perms(0644));
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  // The allow-list is read at every InitDLL, and refused each time with its reason.
  EXPECT_EQ(agent.ask(std::string("InitDLL=") + kFixture),
            "||-1||Unable to load the specified DLL file||");
  EXPECT_TRUE(agent.waitForLog(kIgnored + allowList.string() +
                               ": the file can be written by others than its owner (mode 0666)"));
  ASSERT_EQ(::chown(allowList.c_str(), other.id(), static_cast<gid_t>(-1)), 0);
  fs::permissions(allowList, fs::perms(0644));
  agent.ask(std::string("InitDLL=") + kFixture);
  EXPECT_TRUE(agent.waitForLog(kIgnored + allowList.string() +
                               ": the file belongs to another account (uid " + other.uid() + ")"));
  ASSERT_EQ(::chown(allowList.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  EXPECT_TRUE(agent.ask(std::string("InitDLL=") + kFixture).starts_with("||0||"));
}

// A certificate file the settings name that another account could have written ends the
// agent, as one that cannot be read does, naming it.
TEST_F(SettingsFiles, ACertificateFileOfAnotherAccountEndsTheAgentNamingIt) {
  AgentProcess agent;
  agent.writeSettings();
  const fs::path key = agent.agentDirectory() / "localhost-key.der";
  ASSERT_EQ(::chown(key.c_str(), other.id(), static_cast<gid_t>(-1)), 0);
  const auto [status, errors] = agent.runToEnd();
  EXPECT_NE(status, 0);
  EXPECT_NE(errors.find("ERROR - Cannot read privateKeyFile = " + key.string() +
                        ": the file belongs to another account (uid " + other.uid() + ")"),
            std::string::npos)
      << errors;
}

// The state folder of another account: not used, said so, and the agent serves with a
// certificate made for this run; --trust-browsers refuses to trust such a one.
TEST_F(SettingsFiles, AStateFolderOfAnotherAccountLeavesTheAgentServingWithACertificateInMemory) {
  AgentProcess agent;
  std::ofstream(agent.agentDirectory() / "ZovaPavonet.conf")
      << "basePort = " << agent.basePort << "\n";
  const fs::path state = agent.home() / ".local/state/nuvarel";
  fs::create_directories(state);
  ASSERT_EQ(::chown(state.c_str(), other.id(), static_cast<gid_t>(-1)), 0);
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  EXPECT_TRUE(agent.waitForLog(
      "ERROR - The agent's state folder is not used; its certificate, made anew, lasts until the "
      "agent ends and no browser is told to trust it = " +
      state.string() + " belongs to another user"));
  EXPECT_TRUE(agent.ask(std::string("InitDLL=") + kFixture).starts_with("||0||"));
  EXPECT_TRUE(fs::is_empty(state));

  const auto [status, errors] = agent.runToEnd({"--trust-browsers"});
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find(state.string() + " belongs to another user"), std::string::npos) << errors;
}

}  // namespace
}  // namespace agent
