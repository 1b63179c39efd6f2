#pragma once
// The agent's settings file: "key = value" lines, "#" starts a comment line.
//
//   certificateFile   DER server certificate; absolute or relative to the agent directory
//   privateKeyFile    DER (PKCS#8) private key of that certificate; the same path rules
//   validationPrefix  64 hexadecimal digits: the 32 bytes that prefix every library digest
//   basePort          first of the three loopback ports tried (default 44312)
//   sessionTimeoutMinutes  idle time after which a component session ends (default 30;
//                     0 keeps sessions for the life of the agent)
//   maxSessions       the most component sessions live at once (default 256); one origin may
//                     hold at most 32 of them
//   originPolicy      which pages may open sessions: ask, list or any (origin_policy.h)
//   allowedOrigins    the origins that may, comma-separated: https://bank.example, null

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/origin_policy.h"

namespace agent {

struct AgentSettings {
  static constexpr std::uint16_t kDefaultBasePort = 44312;

  std::string certificateFile;  // absolute path
  std::string privateKeyFile;   // absolute path
  std::optional<std::array<unsigned char, 32>>
      validationPrefix;  // absent: the catalog keeps its own
  std::uint16_t basePort = kDefaultBasePort;
  std::optional<std::int32_t> sessionTimeoutMinutes;  // absent: the session table's default
  std::optional<std::size_t> maxSessions;             // absent: the session table's default
  std::optional<OriginPolicyMode> originPolicy;       // absent: the agent's default for its mode
  std::vector<std::string> allowedOrigins;
};

// A value that cannot be used, or a line that is not "key = value". what() names the key
// (or the line) and says what was expected.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the text of a settings file. Relative file names are taken relative to
// `agentDirectory`; keys that are not known are returned in `unknownKeys` and otherwise
// ignored. Throws SettingsError.
AgentSettings parseAgentSettings(std::string_view text, const std::string& agentDirectory,
                                 std::vector<std::string>& unknownKeys);

// The settings defaults for an agent directory: the certificate and key that the build
// places there.
AgentSettings defaultAgentSettings(const std::string& agentDirectory);

}  // namespace agent
