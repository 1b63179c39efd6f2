/*
 * Builds the start-up settings in two layers: a base from the named or default file, or built-in
 * defaults, then the user's own file applied on top. A base file that is read but does not parse
 * stops the start, whereas a bad user file is skipped. Refusals that do not stop the start are
 * collected in `refused` for the caller.
 */
#include "agent/app/settings_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/owned_file.h"

namespace agent {
namespace {

void reportUnknownKeys(const std::string& path, const std::vector<std::string>& unknownKeys) {
  for (const std::string& key : unknownKeys) {
    std::fprintf(stderr, "ZovaPavonet: %s: unknown setting \"%s\" ignored\n", path.c_str(),
                 key.c_str());
  }
}

// The user's own settings over the agent's.
void applyUserSettings(AgentSettings& settings, const std::string& agentDirectory,
                       std::vector<std::string>& refused) {
  const std::string path = userSettingsFile();
  platform::OwnedFileText read = platform::readOwnedFile(path);
  // A missing file leaves the refusal empty, so having no user settings passes silently.
  if (!read.refusal.empty()) refused.push_back(std::move(read.refusal));
  const std::optional<std::string>& text = read.text;
  if (!text) return;
  // Applied to a copy, because a SettingsError may come after some keys were already set; the real
  // settings change only once the whole file has been accepted.
  AgentSettings layered = settings;
  try {
    std::vector<std::string> unknownKeys;
    applyAgentSettings(*text, agentDirectory, layered, unknownKeys);
    reportUnknownKeys(path, unknownKeys);
    settings = std::move(layered);
  } catch (const SettingsError& error) {
    std::fprintf(stderr, "ZovaPavonet: %s: %s (this file is ignored)\n", path.c_str(),
                 error.what());
  }
}

}  // namespace

std::optional<AgentSettings> loadSettings(const CommandLine& line,
                                          const std::string& agentDirectory,
                                          std::vector<std::string>& refused) {
  const std::string path = settingsPath(line, agentDirectory);
  platform::OwnedFileText read = platform::readOwnedFile(path);
  const std::optional<std::string>& text = read.text;
  if (!text) {
    // Only a default file may be absent or refused: the built-in values then serve as the base. A
    // file named on the command line must be readable, or the start fails.
    if (!line.settingsFile) {
      if (!read.refusal.empty()) refused.push_back(std::move(read.refusal));
      AgentSettings settings;
      applyUserSettings(settings, agentDirectory, refused);
      return settings;
    }
    std::fprintf(
        stderr, "ZovaPavonet: cannot read the settings file %s\n",
        read.missing ? (path + ": " + std::strerror(ENOENT)).c_str() : read.refusal.c_str());
    return std::nullopt;
  }
  AgentSettings settings;
  try {
    std::vector<std::string> unknownKeys;
    settings = parseAgentSettings(*text, agentDirectory, unknownKeys);
    reportUnknownKeys(path, unknownKeys);
  } catch (const SettingsError& error) {
    std::fprintf(stderr, "ZovaPavonet: %s: %s\n", path.c_str(), error.what());
    // This holds for the default file as well: once readable, its errors are not passed over in
    // favour of the built-in values.
    return std::nullopt;
  }
  applyUserSettings(settings, agentDirectory, refused);
  return settings;
}

}  // namespace agent
