// The defaults and bounds a user is told about (README.md, the settings table and the page's
// guide), written out as the numbers a user reads there. Other suites drive these values
// through the code's own names; these rows keep the names at the values users rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/bridge/component_session_table.h"
#include "agent/bridge/origin_policy.h"
#include "agent/listener/request_framing.h"
#include "agent/listener/tls_listener.h"
#include "agent/log/agent_log.h"
#include "agent/settings/agent_settings.h"
#include "platform/paths.h"

namespace agent {
namespace {

TEST(StatedDefaults, AFreshAgentStartsWithTheDocumentedValues) {
  AgentLog log;
  const ComponentSessionTable sessions(log, "/nonexistent", platform::privateTempDirectory(),
                                       kDefaultValidationPrefix);
  const AgentSettings settings;
  const struct {
    const char* what;
    std::int64_t value;
    std::int64_t stated;
  } rows[] = {
      // README, the settings table.
      {"basePort", settings.basePort, 44312},
      {"sessionTimeoutMinutes", sessions.sessionTimeoutMinutes(), 30},
      {"moduleCallSeconds", sessions.moduleCallSeconds(), 120},
      {"keepLines", log.keepLines(), 100},
      {"maxSessions", ComponentSessionTable::kDefaultMaxSessions, 256},
      {"sessions of one site", ComponentSessionTable::kMaxSessionsPerSite, 32},
      {"tokenIdleSeconds", ComponentSessionTable::kDefaultTokenIdleSeconds, 120},
      // README: the agent tries its port and the next two.
      {"ports tried", TlsListener::kPortAttempts, 3},
      // README and docs/api.md: a request of more than 64 KiB, headers included, is closed.
      {"request bytes", kMaxRequestBytes, 64 * 1024},
      // README, "ask" mode: a prompt nobody answers within 60 seconds is Deny; a Deny keeps the
      // site from asking for a minute, doubling up to an hour; a site keeps its place in line
      // while it tries again within 15 seconds.
      {"prompt seconds", OriginPrompt::kUnansweredSeconds, 60},
      {"first pause ms", OriginPolicy::kFirstPauseMs, 60 * 1000},
      {"longest pause ms", OriginPolicy::kLongestPauseMs, 60 * 60 * 1000},
      {"place kept ms", OriginPolicy::kPlaceKeptMs, 15 * 1000},
      // README: another account's connections are logged at most once a minute.
      {"stranger log period ms", TlsListener::kStrangerLogPeriodMs, 60 * 1000},
  };
  for (const auto& row : rows) EXPECT_EQ(row.value, row.stated) << row.what;
}

// README: sessionTimeoutMinutes at most 527040 (a year), keepLines at most 100000,
// moduleCallSeconds at most 86400; 0 is allowed for each (never, or the default).
TEST(StatedDefaults, TheSettingsTakeTheirDocumentedRangeAndNoMore) {
  const struct {
    const char* key;
    long most;
  } bounds[] = {
      {"sessionTimeoutMinutes", 527040},
      {"keepLines", 100000},
      {"moduleCallSeconds", 86400},
  };
  for (const auto& bound : bounds) {
    for (const long value : {0L, bound.most, bound.most + 1}) {
      const std::string text = std::string(bound.key) + " = " + std::to_string(value);
      std::vector<std::string> unknown;
      if (value <= bound.most) {
        EXPECT_NO_THROW(parseAgentSettings(text, "/opt/agent", unknown)) << text;
      } else {
        EXPECT_THROW(parseAgentSettings(text, "/opt/agent", unknown), SettingsError) << text;
      }
    }
  }
}

}  // namespace
}  // namespace agent
