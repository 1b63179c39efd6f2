#pragma once
// The agent's command line: serve (the default) or change the browsers' trust, and the
// settings file either reads.

#include <cstdio>
#include <optional>
#include <string>

namespace agent {

// The default settings file, beside the program.
inline constexpr char kSettingsFileName[] = "ZovaPavonet.conf";

struct CommandLine {
  std::optional<std::string> settingsFile;
  bool verbose = false;
  bool headless = false;
  enum class Trust { none, trust, untrust } trust = Trust::none;
  bool help = false;
};

// The options in `argv`; nullopt for an unknown option or --settings without its file.
std::optional<CommandLine> parseCommandLine(int argc, char** argv);

// Writes the usage text to `out`, naming the program as `program`.
void printUsage(std::FILE* out, const char* program);

// The settings file in use: the one named on the command line, else the default beside the
// program (which need not exist).
std::string settingsPath(const CommandLine& line, const std::string& agentDirectory);

}  // namespace agent
