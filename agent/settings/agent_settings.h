#pragma once
// The agent's settings file: "key = value" lines, "#" starts a comment line.
//
//   certificateFile   DER server certificate; absolute, "~/..." in the user's home, or
//                     relative to the agent directory
//   privateKeyFile    DER (PKCS#8) private key of that certificate; the same path rules.
//                     Both or neither: without them the agent uses its own per-user pair
//                     (agent/identity/agent_identity.h)
//   validationPrefix  64 hexadecimal digits: the 32 bytes that prefix every library digest
//   basePort          first of the three loopback ports tried (default 44312)
//   sessionTimeoutMinutes  idle time after which a component session ends (default 30;
//                     0 keeps sessions for the life of the agent)
//   maxSessions       the most component sessions live at once (default 256); one origin may
//                     hold at most 32 of them
//   tokenIdleSeconds  a card held by a session that has made no call for this long is freed
//                     for another session that asks for it (default 120; 0: never)
//   moduleCallSeconds the time a card's PKCS#11 module has for each call (default 120, so that
//                     a reader with its own PIN pad can wait for the user; 0: that default);
//                     its module host is ended when it passes
//   originPolicy      which pages may open sessions: ask, list or any (origin_policy.h)
//   allowedOrigins    the origins that may, comma-separated: https://bank.example, null (pages
//                     opened from a file, and sandboxed frames of any site); checked and
//                     normalised at start (checkOriginList)
//   keepLines         old lines the log window keeps when a new one arrives (default 100)
//   pkcs11Modules     the PKCS#11 modules the token component tries, comma-separated names
//                     or paths, in place of its own search (handed over in
//                     kPkcs11ModulesVariable)
//
// The Options dialog writes keepLines, sessionTimeoutMinutes and moduleCallSeconds (and
// "Always allow" allowedOrigins) into the user's own settings file, which is read
// after the agent's and wins. Every settings file is read as platform/owned_file.h says: one
// that another account could have written or put in place is ignored.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/bridge/origin_policy.h"

namespace agent {

struct AgentSettings {
  static constexpr std::uint16_t kDefaultBasePort = 44312;

  std::string certificateFile;  // absolute path; empty: the agent's own pair
  std::string privateKeyFile;   // absolute path; empty with certificateFile
  std::optional<std::array<unsigned char, 32>>
      validationPrefix;  // absent: the catalog keeps its own
  std::uint16_t basePort = kDefaultBasePort;
  std::optional<std::int32_t> sessionTimeoutMinutes;  // absent: the session table's default
  std::optional<std::size_t> maxSessions;             // absent: the session table's default
  std::optional<std::int32_t> tokenIdleSeconds;       // absent: the session table's default
  std::optional<std::int32_t> moduleCallSeconds;      // absent: the component's default
  std::optional<OriginPolicyMode> originPolicy;       // absent: the agent's default for its mode
  std::vector<std::string> allowedOrigins;
  std::optional<std::int32_t> keepLines;  // absent: the log's default
  std::string pkcs11Modules;              // empty: the component searches
};

// Where the agent hands pkcs11Modules to the token component copies it loads (their own
// NUVAREL_PKCS11_MODULES, set from outside, still wins).
inline constexpr char kPkcs11ModulesVariable[] = "NUVAREL_PKCS11_MODULES_SETTING";

// The largest values the settings accept; the Options dialog stays within them.
inline constexpr std::int32_t kLongestSessionTimeoutMinutes = 366 * 24 * 60;
inline constexpr std::int32_t kMostKeepLines = 100000;
inline constexpr std::int32_t kLongestTokenIdleSeconds = 366 * 24 * 60 * 60;
inline constexpr std::int32_t kLongestModuleCallSeconds = 24 * 60 * 60;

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
// The same, on top of `settings` (a later file overriding an earlier one).
void applyAgentSettings(std::string_view text, const std::string& agentDirectory,
                        AgentSettings& settings, std::vector<std::string>& unknownKeys);

// `text` with each key of `values` set: its last line rewritten in place (earlier lines of the
// same key dropped), keys not yet there appended. Comments and other lines stay as they are.
std::string withSettingsValues(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& values);

// The user's own settings file: $XDG_CONFIG_HOME/nuvarel/ZovaPavonet.conf (default
// ~/.config/...). What the user changes in the agent's dialogs is kept there.
inline constexpr char kUserSettingsFileName[] = "ZovaPavonet.conf";
std::string userSettingsFile();

// Sets `values` in the settings file at `path` (created 0600 in a 0700 folder when missing)
// and replaces the file in one step. Throws SettingsError, also when the file there is one the
// agent does not read (platform/owned_file.h), which is then left as it is.
void saveSettingsValues(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace agent
