#include "agent/app/agent_settings.h"

#include <charconv>

#include "agent/bridge/component_catalog.h"

namespace agent {
namespace {

constexpr std::string_view kDefaultCertificateFile = "localhost-cert.der";
constexpr std::string_view kDefaultPrivateKeyFile = "localhost-key.der";

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  // Text of blanks alone ends here, so the search from the back below is sure to find a character.
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string resolvePath(std::string_view key, std::string_view value,
                        const std::string& agentDirectory) {
  if (value.empty()) throw SettingsError(std::string(key) + ": a file name is required");
  if (value.front() == '/') return std::string(value);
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
  // Comparing `end` with the end of the value refuses trailing text: "8080x" parses as 8080 but
  // stops one character early.
  if (error != std::errc() || end != value.data() + value.size() || port == 0 || port > kHighest) {
    throw SettingsError("basePort: expected a port number from 1 to 65533");
  }
  return static_cast<std::uint16_t>(port);
}

std::int32_t parseMinutes(std::string_view value) {
  // Up to a year: beyond that a session never ends in practice, and ticks would wrap.
  constexpr std::int32_t kLongest = 366 * 24 * 60;
  std::int32_t minutes = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), minutes);
  if (error != std::errc() || end != value.data() + value.size() || minutes < 0 ||
      minutes > kLongest) {
    throw SettingsError("sessionTimeoutMinutes: expected a number of minutes from 0 to 527040");
  }
  return minutes;
}

// Unlike the counts read by parseCount, zero is refused here.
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

AgentSettings defaultAgentSettings(const std::string& agentDirectory) {
  AgentSettings settings;
  settings.certificateFile = agentDirectory + "/" + std::string(kDefaultCertificateFile);
  settings.privateKeyFile = agentDirectory + "/" + std::string(kDefaultPrivateKeyFile);
  return settings;
}

AgentSettings parseAgentSettings(std::string_view text, const std::string& agentDirectory,
                                 std::vector<std::string>& unknownKeys) {
  AgentSettings settings = defaultAgentSettings(agentDirectory);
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
    const std::string_view value = trim(line.substr(equals + 1));
    if (key == "certificateFile") {
      settings.certificateFile = resolvePath(key, value, agentDirectory);
    } else if (key == "privateKeyFile") {
      settings.privateKeyFile = resolvePath(key, value, agentDirectory);
    } else if (key == "validationPrefix") {
      settings.validationPrefix = parsePrefix(value);
    } else if (key == "basePort") {
      settings.basePort = parsePort(value);
    } else if (key == "sessionTimeoutMinutes") {
      settings.sessionTimeoutMinutes = parseMinutes(value);
    } else if (key == "maxSessions") {
      settings.maxSessions = parseMaxSessions(value);
    } else if (key == "originPolicy") {
      settings.originPolicy = parsePolicy(value);
    } else if (key == "allowedOrigins") {
      settings.allowedOrigins = parseOriginList(value);
    } else {
      unknownKeys.emplace_back(key);
    }
  }
  return settings;
}

}  // namespace agent
