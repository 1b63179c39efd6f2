#include "agent/settings/agent_settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/bridge/component_catalog.h"
#include "platform/file_contents.h"
#include "platform/owned_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace agent {
namespace {

using platform::trim;

std::string resolvePath(std::string_view key, std::string_view value,
                        const std::string& agentDirectory) {
  if (value.empty()) throw SettingsError(std::string(key) + ": a file name is required");
  if (value.front() == '/') return std::string(value);
  // An installed agent directory is shared by every user; "~/" names the user's own file.
  if (value.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') throw SettingsError(std::string(key) + ": HOME is not set");
    return std::string(home) + std::string(value.substr(1));
  }
  return agentDirectory + "/" + std::string(value);
}

std::array<unsigned char, 32> parsePrefix(std::string_view value) {
  const auto prefix = parseHexDigest(value);
  if (!prefix) throw SettingsError("validationPrefix: expected 64 hexadecimal digits");
  return *prefix;
}

std::uint16_t parsePort(std::string_view value) {
  // Three consecutive ports are tried, so the last one must still be a port.
  constexpr unsigned kHighest = 65535 - 2;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (error != std::errc() || end != value.data() + value.size() || port == 0 || port > kHighest) {
    throw SettingsError("basePort: expected a port number from 1 to 65533");
  }
  return static_cast<std::uint16_t>(port);
}

// Up to a year for the time-out: beyond that a session never ends in practice, and ticks
// would wrap. The log's lines are bounded because every line re-sets the whole window text.
std::int32_t parseCount(std::string_view key, std::string_view value, std::int32_t highest) {
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < 0 ||
      number > highest) {
    throw SettingsError(std::string(key) + ": expected a number from 0 to " +
                        std::to_string(highest));
  }
  return number;
}

struct SettingsLine {
  std::string_view key;
  std::string_view value;
};

// Calls `onLine` for every "key = value" line; throws SettingsError for other lines.
template <typename OnLine>
void forEachSetting(std::string_view text, OnLine onLine) {
  int lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;

    const auto equals = line.find('=');
    const std::string_view key = trim(line.substr(0, equals));
    if (equals == std::string_view::npos || key.empty()) {
      throw SettingsError("line " + std::to_string(lineNumber) + ": expected \"key = value\"");
    }
    onLine(SettingsLine{key, trim(line.substr(equals + 1))});
  }
}

std::size_t parseMaxSessions(std::string_view value) {
  // Each session maps a library copy; far more than this exhausts the process's maps.
  constexpr std::size_t kMost = 4096;
  std::size_t sessions = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), sessions);
  if (error != std::errc() || end != value.data() + value.size() || sessions < 1 ||
      sessions > kMost) {
    throw SettingsError("maxSessions: expected a number of sessions from 1 to 4096");
  }
  return sessions;
}

OriginPolicyMode parsePolicy(std::string_view value) {
  const auto mode = parseOriginPolicyMode(value);
  if (!mode) throw SettingsError("originPolicy: expected ask, list or any");
  return *mode;
}

}  // namespace

AgentSettings parseAgentSettings(std::string_view text, const std::string& agentDirectory,
                                 std::vector<std::string>& unknownKeys) {
  AgentSettings settings;
  applyAgentSettings(text, agentDirectory, settings, unknownKeys);
  return settings;
}

void applyAgentSettings(std::string_view text, const std::string& agentDirectory,
                        AgentSettings& settings, std::vector<std::string>& unknownKeys) {
  forEachSetting(text, [&](const SettingsLine& line) {
    const auto [key, value] = line;
    if (key == "certificateFile") {
      settings.certificateFile = resolvePath(key, value, agentDirectory);
    } else if (key == "privateKeyFile") {
      settings.privateKeyFile = resolvePath(key, value, agentDirectory);
    } else if (key == "validationPrefix") {
      settings.validationPrefix = parsePrefix(value);
    } else if (key == "basePort") {
      settings.basePort = parsePort(value);
    } else if (key == "sessionTimeoutMinutes") {
      settings.sessionTimeoutMinutes = parseCount(key, value, kLongestSessionTimeoutMinutes);
    } else if (key == "keepLines") {
      settings.keepLines = parseCount(key, value, kMostKeepLines);
    } else if (key == "maxSessions") {
      settings.maxSessions = parseMaxSessions(value);
    } else if (key == "tokenIdleSeconds") {
      settings.tokenIdleSeconds = parseCount(key, value, kLongestTokenIdleSeconds);
    } else if (key == "moduleCallSeconds") {
      settings.moduleCallSeconds = parseCount(key, value, kLongestModuleCallSeconds);
    } else if (key == "originPolicy") {
      settings.originPolicy = parsePolicy(value);
    } else if (key == "allowedOrigins") {
      settings.allowedOrigins = parseOriginList(value);
    } else if (key == "pkcs11Modules") {
      settings.pkcs11Modules = std::string(value);
    } else {
      unknownKeys.emplace_back(key);
    }
  });
  if (settings.certificateFile.empty() != settings.privateKeyFile.empty()) {
    throw SettingsError(
        "certificateFile and privateKeyFile: give both, or neither for the agent's own pair");
  }
}

std::string withSettingsValues(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    if (value.find_first_of("\r\n") != std::string::npos) {
      throw SettingsError(key + ": a value cannot hold a line break");
    }
  }
  struct Line {
    std::string text;
    bool dropped = false;
  };
  std::vector<Line> lines;
  std::vector<std::size_t> lineOfValue(values.size(), std::string::npos);
  while (!text.empty()) {
    const auto end = text.find('\n');
    Line line{std::string(text.substr(0, end))};
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.text.ends_with('\r')) line.text.pop_back();
    const std::string_view trimmed = trim(line.text);
    const auto equals = trimmed.find('=');
    if (!trimmed.empty() && trimmed.front() != '#' && equals != std::string_view::npos) {
      const std::string_view key = trim(trimmed.substr(0, equals));
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (key != values[i].first) continue;
        if (lineOfValue[i] != std::string::npos) lines[lineOfValue[i]].dropped = true;
        lineOfValue[i] = lines.size();
        line.text = values[i].first + " = " + values[i].second;
        break;
      }
    }
    lines.push_back(std::move(line));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (lineOfValue[i] == std::string::npos) {
      lines.push_back({values[i].first + " = " + values[i].second});
    }
  }
  std::string out;
  for (const Line& line : lines) {
    if (!line.dropped) out.append(line.text).append("\n");
  }
  return out;
}

std::string userSettingsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string directory = config && *config ? config : std::string(home ? home : "") + "/.config";
  return directory + "/nuvarel/" + kUserSettingsFileName;
}

void saveSettingsValues(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string directory = path.substr(0, path.rfind('/'));
  try {
    std::filesystem::create_directories(std::filesystem::path(directory).parent_path());
    platform::ensurePrivateDirectory(directory);
  } catch (const std::exception& error) {
    throw SettingsError(error.what());
  }
  // A file the agent would not read is not taken over either: its lines would become the
  // user's own.
  const platform::OwnedFileText current = platform::readOwnedFile(path);
  if (!current.refusal.empty()) throw SettingsError(current.refusal);
  const std::string updated = withSettingsValues(current.text.value_or(std::string()), values);
  if (!platform::replaceFile(path, updated)) {
    throw SettingsError("cannot write " + path + ": " + std::strerror(errno));
  }
}

}  // namespace agent
