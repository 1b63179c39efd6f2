// What the desktop side does without a display: the tray tip, the Options fields, and what
// OK in Options does to the log, the live sessions and the allowed origins.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "agent/desktop/agent_desktop.h"
#include "agent/desktop/options_dialog.h"
#include "agent/request/bridge_request.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

namespace agent {
namespace {

// Checks two text helpers on fixed inputs, then drives applyOptions against a real session table.
// That last test opens one fixture session by turning the default GLib main context until the
// answer callback fires, and its later checks read that session as entry 0. A tick counter the
// test moves by hand serves as the table's clock, so a renewal shows as lastUseTick equal to the
// counter. It needs NUVAREL_AGENT_DIR in the environment and changes process-wide variables.
TEST(DesktopText, TrayTipNamesTheProgramWithoutItsExtension) {
  EXPECT_EQ(trayTip("ZovaPavonet"), "Nuvarel - ZovaPavonet(4.2.3.30)");
  EXPECT_EQ(trayTip("ZovaPavonet.exe"), "Nuvarel - ZovaPavonet(4.2.3.30)");
  EXPECT_EQ(trayTip(".hidden"), "Nuvarel - .hidden(4.2.3.30)");
}

// Values above the limit are clamped rather than refused: with a limit of 1000, "1001" gives 1000.
// The twenty-digit case exceeds even 64 bits, so it also covers overflow during conversion.
TEST(DesktopText, OptionsFieldsReadAsDecimalWithinTheSettingsLimits) {
  const struct {
    const char* digits;
    std::int32_t value;
  } cases[] = {{"", 0},
               {"0", 0},
               {"5", 5},
               {"007", 7},
               {"1000", 1000},
               {"1001", 1000},
               {"99999999999999999999", 1000}};
  for (const auto& c : cases) EXPECT_EQ(readDecimalField(c.digits, 1000), c.value) << c.digits;
}

// Matches a substring, so callers can leave out whatever precedes the entry on its line.
bool logged(const AgentLog& log, const std::string& entry) {
  return std::any_of(log.logLines().begin(), log.logLines().end(), [&](const auto& line) {
    return platform::toUtf8(line).find(entry) != std::string::npos;
  });
}

TEST(DesktopOptions, OkRenewsLiveSessionsLogsAndKeepsTheValues) {
  const nuvarel::test_support::TempFolder home;
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
    const std::string folder = home.file(name);
    std::filesystem::create_directory(folder);
    // XDG requires the runtime folder to be mode 0700; setting it explicitly makes the result
    // independent of the umask.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    setenv(name, folder.c_str(), 1);
  }
  std::uint32_t now = 1000;
  AgentLog log;
  ComponentSessionTable sessions(log, std::getenv("NUVAREL_AGENT_DIR"),
                                 platform::privateTempDirectory(), kDefaultValidationPrefix,
                                 [&] { return now; });
  HeadlessOriginPrompt prompt;
  std::vector<std::string> saved;
  OriginPolicy origins(OriginPolicyMode::list, {"https://a.example", "https://b.example"}, prompt,
                       [&](const std::vector<std::string>& list) { saved = list; });
  BridgeRequest open;
  open.methodKey.appendNarrow("InitDLL");
  open.methodValue.appendNarrow("NuvarelFixtureComponent.dll");
  std::optional<BridgeAnswer> opened;
  sessions.openComponentSession(open, [&](const BridgeAnswer& answer) { opened = answer; });
  while (!opened) g_main_context_iteration(nullptr, TRUE);
  ASSERT_EQ(opened->code, 0) << "the fixture component did not load";
  const std::string settingsFile = home.file("config/nuvarel/ZovaPavonet.conf");

  // The tick goes from 1000 to 1201000, so a renewed lastUseTick cannot be mistaken for the one
  // set at opening.
  now += 20 * 60000;
  applyOptions({3, 5, 30, {"https://b.example"}}, log, sessions, origins, settingsFile);
  EXPECT_EQ(sessions.sessions()[0]->timeoutMinutes, 5);
  EXPECT_EQ(sessions.sessions()[0]->lastUseTick, now) << "the live session is renewed";
  EXPECT_TRUE(logged(log, " - Set Keep lines = 3(0x00000003)"));
  EXPECT_TRUE(logged(log, " - Set Timeout (mins) = 5(0x00000005)"));
  EXPECT_EQ(sessions.moduleCallSeconds(), 30);
  EXPECT_EQ(log.keepLines(), 3);
  EXPECT_EQ(origins.allowedOrigins(), std::vector<std::string>{"https://b.example"});
  EXPECT_EQ(saved, std::vector<std::string>{"https://b.example"});
  std::stringstream kept;
  // The temporary stream lives until the end of this statement, long enough for its buffer to be
  // copied.
  kept << std::ifstream(settingsFile).rdbuf();
  EXPECT_EQ(kept.str(), "keepLines = 3\nsessionTimeoutMinutes = 5\nmoduleCallSeconds = 30\n");

  // A time-out of 0 holds for sessions opened from now on only, and logs only the lines.
  now += 60000;
  // A fresh log, since the earlier "Set Timeout" entry in the first one would defeat the check
  // that none is written now.
  AgentLog quiet;
  applyOptions({4, 0, 30, {"https://b.example"}}, quiet, sessions, origins, settingsFile);
  EXPECT_EQ(sessions.sessionTimeoutMinutes(), 0);
  EXPECT_EQ(sessions.sessions()[0]->timeoutMinutes, 5);
  // A renewal would have set this to 1261000, the tick after the extra minute.
  EXPECT_NE(sessions.sessions()[0]->lastUseTick, now);
  EXPECT_TRUE(logged(quiet, " - Set Keep lines = 4(0x00000004)"));
  EXPECT_FALSE(logged(quiet, "Set Timeout"));
}

}  // namespace
}  // namespace agent
