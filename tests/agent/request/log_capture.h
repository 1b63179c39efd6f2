#pragma once
// A log with a fixed clock, read back as entries without their timestamp.

#include <string>
#include <vector>

#include "agent/log/agent_log.h"
#include "platform/text.h"

namespace agent::testing {

inline constexpr platform::LocalTime kFixedTime{2026, 3, 4, 5, 6, 7, 8};
inline constexpr std::string_view kFixedStamp = "[2026/03/04 05:06:07.008]";

inline AgentLog fixedClockLog() {
  return AgentLog([] { return kFixedTime; });
}

// Each line as UTF-8 without its stamp and final line break; the separator after the stamp
// (" - " or " ERROR - ") stays, and a line with any other stamp keeps it and fails to match.
inline std::vector<std::string> loggedEntries(const AgentLog& log) {
  std::vector<std::string> entries;
  for (const auto& line : log.logLines()) {
    std::string text = platform::toUtf8(line);
    if (text.starts_with(kFixedStamp)) text.erase(0, kFixedStamp.size());
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    entries.push_back(std::move(text));
  }
  return entries;
}

}  // namespace agent::testing
