/*
 * Checks settings text both as it is read and as it is written back. Parsing turns "key = value"
 * lines into an AgentSettings, puts unknown keys in the caller's list and throws SettingsError for
 * a bad value, while applyAgentSettings lays a further text over settings already filled. For
 * writing, withSettingsValues edits a text in memory and saveSettingsValues brings about the same
 * kind of change in a file. The tests hand over text directly, except the last, which works in a
 * temporary folder named after the process.
 */
#include "agent/settings/agent_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/agent/server/test_support.h"

namespace agent {
namespace {

// Relative paths in the settings are resolved against this directory; the space in it must come
// through unchanged.
const std::string kDirectory = "/opt/agent dir";

TEST(AgentSettings, ReadsKeysCommentsAndRelativePaths) {
  std::vector<std::string> unknown;
  // The text mixes CRLF and LF line ends, blanks around keys and values, a comment and an empty
  // line, so one parse shows that none of these reach the values.
  const AgentSettings settings = parseAgentSettings(
      "# the agent's settings\r\n"
      "  certificateFile = certs/server.der  \r\n"
      "privateKeyFile=/etc/agent/key.der\n"
      "\n"
      "validationPrefix = 00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff\n"
      "basePort = 50000\n"
      "sessionTimeoutMinutes = 0\n"
      "maxSessions = 12\n"
      "tokenIdleSeconds = 45\n"
      "originPolicy = list\n"
      "allowedOrigins = https://bank.example , null\n"
      "colour = blue\n",
      kDirectory, unknown);
  EXPECT_EQ(settings.certificateFile, "/opt/agent dir/certs/server.der");
  EXPECT_EQ(settings.privateKeyFile, "/etc/agent/key.der");
  // ASSERT rather than EXPECT, because the next lines dereference the optional.
  ASSERT_TRUE(settings.validationPrefix.has_value());
  EXPECT_EQ((*settings.validationPrefix)[0], 0x00);
  // Two hex digits make one byte, so the 64 digits fill indexes 0 to 31. Index 10 comes from an
  // upper-case AA and index 31 from a lower-case ff: both cases are read.
  EXPECT_EQ((*settings.validationPrefix)[10], 0xAA);
  EXPECT_EQ((*settings.validationPrefix)[31], 0xFF);
  EXPECT_EQ(settings.basePort, 50000);
  // An explicit 0 is a value in its own right; a key left out leaves the optional empty, as the
  // next test shows.
  EXPECT_EQ(settings.sessionTimeoutMinutes, 0);
  EXPECT_EQ(settings.maxSessions, 12u);
  EXPECT_EQ(settings.tokenIdleSeconds, 45);
  EXPECT_EQ(settings.originPolicy, OriginPolicyMode::list);
  // The list is split at the comma and the blanks around each entry are dropped. The extra
  // parentheses keep the macro from taking the comma inside the braces as an argument separator.
  EXPECT_EQ(settings.allowedOrigins, (std::vector<std::string>{"https://bank.example", "null"}));
  // An unknown key is reported by name but does not stop the parse, unlike a bad value of a known
  // key.
  EXPECT_EQ(unknown, std::vector<std::string>{"colour"});
}

TEST(AgentSettings, EmptyTextGivesTheDefaults) {
  std::vector<std::string> unknown;
  const AgentSettings settings = parseAgentSettings("", kDirectory, unknown);
  // No certificate of the settings' own: the agent uses its own per-user pair.
  EXPECT_EQ(settings.certificateFile, "");
  EXPECT_EQ(settings.privateKeyFile, "");
  // Settings without a built-in value stay empty here, so a caller can tell "not given" from any
  // value that was given.
  EXPECT_FALSE(settings.validationPrefix.has_value());
  EXPECT_FALSE(settings.sessionTimeoutMinutes.has_value());
  EXPECT_FALSE(settings.maxSessions.has_value());
  EXPECT_FALSE(settings.tokenIdleSeconds.has_value());
  EXPECT_FALSE(settings.originPolicy.has_value());
  EXPECT_TRUE(settings.allowedOrigins.empty());
  EXPECT_EQ(settings.basePort, 44312);
  EXPECT_TRUE(unknown.empty());
}

TEST(AgentSettings, MalformedValuesNameTheirKey) {
  const struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"basePort = 0", "basePort"},
      {"basePort = 65534", "basePort"},  // +2 would leave the port range
      {"basePort = 443x", "basePort"},
      {"basePort = -1", "basePort"},
      {"basePort =", "basePort"},
      {"validationPrefix = 0011", "validationPrefix"},
      {"validationPrefix = "
       "0011223344556677889900112233445566778899001122334455667788990G",
       "validationPrefix"},
      {"sessionTimeoutMinutes = -5", "sessionTimeoutMinutes"},
      {"sessionTimeoutMinutes = 1 hour", "sessionTimeoutMinutes"},
      {"maxSessions = 0", "maxSessions"},
      {"maxSessions = 5000", "maxSessions"},
      {"tokenIdleSeconds = -1", "tokenIdleSeconds"},
      {"originPolicy = ASK", "originPolicy"},
      {"originPolicy =", "originPolicy"},
      {"certificateFile =", "certificateFile"},
      {"privateKeyFile = ", "privateKeyFile"},
      {"certificateFile = cert.der", "give both"},
      {"privateKeyFile = key.der", "give both"},
      {"# fine\njust some words", "line 2"},
      {"= value", "line 1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> unknown;
    try {
      parseAgentSettings(c.text, kDirectory, unknown);
      // Reached only when nothing was thrown. ADD_FAILURE does not leave the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos)
          << c.text << " -> " << error.what();
    }
  }
}

TEST(AgentSettings, ATildePathIsInTheUsersHome) {
  // The last argument replaces a HOME that is already set, so the expected path does not depend on
  // who runs the test.
  setenv("HOME", "/home/someone", 1);
  std::vector<std::string> unknown;
  // The private key is given only because a certificate file without one is refused.
  const AgentSettings settings = parseAgentSettings(
      "certificateFile = ~/.local/share/nuvarel/cert.der\nprivateKeyFile = /k.der\n", kDirectory,
      unknown);
  EXPECT_EQ(settings.certificateFile, "/home/someone/.local/share/nuvarel/cert.der");
}

TEST(AgentSettings, ALaterFileOverridesAnEarlierOne) {
  std::vector<std::string> unknown;
  AgentSettings settings =
      parseAgentSettings("basePort = 50000\nsessionTimeoutMinutes = 30\n", kDirectory, unknown);
  // The second text is applied to the same object: sessionTimeoutMinutes goes from 30 to 5, while
  // basePort, which it does not mention, stays at 50000.
  applyAgentSettings("keepLines = 7\nsessionTimeoutMinutes = 5\n", kDirectory, settings, unknown);
  EXPECT_EQ(settings.basePort, 50000);
  EXPECT_EQ(settings.sessionTimeoutMinutes, 5);
  EXPECT_EQ(settings.keepLines, 7);
  for (const char* text : {"keepLines = 100001", "keepLines = -1", "keepLines = many"}) {
    EXPECT_THROW(applyAgentSettings(text, kDirectory, settings, unknown), SettingsError) << text;
  }
  // The user's own file may name other token modules, or none (the component searches).
  applyAgentSettings("pkcs11Modules = opensc-pkcs11.so, /opt/card/lib.so\n", kDirectory, settings,
                     unknown);
  // The value is kept as one text, comma and blank included, not split as allowedOrigins is.
  EXPECT_EQ(settings.pkcs11Modules, "opensc-pkcs11.so, /opt/card/lib.so");
  // An empty value is valid for this key and replaces the earlier list, whereas an empty
  // originPolicy or certificateFile is an error.
  applyAgentSettings("pkcs11Modules =\n", kDirectory, settings, unknown);
  EXPECT_EQ(settings.pkcs11Modules, "");
  // The same list went through every call above, so this also shows that keepLines and
  // pkcs11Modules are known keys.
  EXPECT_TRUE(unknown.empty());
}

TEST(AgentSettings, SettingValuesKeepsEveryOtherLine) {
  // The order matters: keys the text does not have yet are appended in this order.
  const std::vector<std::pair<std::string, std::string>> values = {{"keepLines", "3"},
                                                                   {"sessionTimeoutMinutes", "0"}};
  // In the second case sessionTimeoutMinutes is rewritten where it stands and keepLines, which is
  // missing, goes to the end; CRLF becomes LF on every line. In the third, two keepLines lines
  // become one, but the commented-out one is no setting and stays.
  const struct {
    const char* name;
    const char* before;
    const char* after;
  } cases[] = {
      {"new file", "", "keepLines = 3\nsessionTimeoutMinutes = 0\n"},
      {"replaced in place, comments kept",
       "# mine\r\nsessionTimeoutMinutes=9\r\nbasePort = 50000\r\n",
       "# mine\nsessionTimeoutMinutes = 0\nbasePort = 50000\nkeepLines = 3\n"},
      {"an earlier duplicate dropped", "keepLines = 1\nkeepLines = 2\n# keepLines = 4\n",
       "keepLines = 3\n# keepLines = 4\nsessionTimeoutMinutes = 0\n"},
      {"no final line break", "basePort = 50000",
       "basePort = 50000\nkeepLines = 3\nsessionTimeoutMinutes = 0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(withSettingsValues(c.before, values), c.after) << c.name;
  // Written as it is, this value would become two lines, the second setting basePort to 1, so a
  // line break in a value is refused.
  EXPECT_THROW(withSettingsValues("", {{"allowedOrigins", "a\nbasePort = 1"}}), SettingsError);
}

TEST(SettingsFile, StoringCreatesAPrivateFileAndLeavesNothingBeside) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("nuvarel-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const std::string path = (folder / "agent.conf").string();

  // The file does not exist yet, which counts as an empty text and not as an error.
  saveSettingsValues(path, {{"allowedOrigins", "null"}});
  EXPECT_EQ(testing::readFile(path), "allowedOrigins = null\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second save must keep the line the first one wrote and add its own after it.
  saveSettingsValues(path, {{"basePort", "50000"}});
  EXPECT_EQ(testing::readFile(path), "allowedOrigins = null\nbasePort = 50000\n");
  // The one entry is agent.conf itself; a temporary file left behind would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no leftovers";

  // What cannot be a settings file is refused, and nothing is left beside it.
  EXPECT_THROW(saveSettingsValues(folder.string(), {{"basePort", "1"}}), SettingsError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace agent
