/*
 * Parses the process arguments into a CommandLine record and derives two things from it or beside
 * it: the usage text and the settings path. Parsing has no side effects and prints nothing, so the
 * caller must act on the flags and on a nullopt result.
 */
#include "agent/app/command_line.h"

namespace agent {
namespace {

// A printf format with three %s, filled in order by printUsage: program, program, settings file
// name. A literal percent sign added here must be written as %%.
constexpr char kUsage[] =
    "Usage: %s [--settings FILE] [--headless] [--verbose]\n"
    "       %s [--settings FILE] --trust-browsers | --untrust-browsers\n"
    "Serves the local HTTPS bridge on 127.0.0.1 (basePort, or the next two ports).\n"
    "With a display it shows its icon in the notification area.\n"
    "\n"
    "  --settings FILE  read the settings from FILE instead of %s beside the program\n"
    "                   (then the user's own ~/.config/nuvarel/ZovaPavonet.conf)\n"
    "  --headless       no icon, menu or windows, also where a display is present\n"
    "  --verbose        copy the whole agent log to standard error, not only start-up\n"
    "                   and errors (it shows results such as signed or decrypted data)\n"
    "  --trust-browsers    make Chromium and other NSS browsers trust the agent's\n"
    "                      certificate (~/.pki/nssdb) and write Firefox's exceptions, then end\n"
    "  --untrust-browsers  take both out again, then end\n"
    "                      (as root with originPolicy = list, both also write or remove\n"
    "                      Chromium's policy letting allowedOrigins reach the agent)\n"
    "  --help           show this text\n"
    "\n"
    "SIGINT or SIGTERM ends the agent; SIGHUP restarts it.\n";

}  // namespace

std::optional<CommandLine> parseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on after help, so an unknown option later in the list still gives nullopt.
      line.help = true;
    } else if (argument == "--verbose") {
      line.verbose = true;
    } else if (argument == "--headless") {
      line.headless = true;
    } else if (argument == "--trust-browsers") {
      line.trust = CommandLine::Trust::trust;
    } else if (argument == "--untrust-browsers") {
      // Both trust options write the same field, so the last one given wins.
      line.trust = CommandLine::Trust::untrust;
    } else if (argument == "--settings" && i + 1 < argc) {
      // Takes the next argument whatever it looks like: "--settings --headless" names a file
      // "--headless" and leaves headless false.
      line.settingsFile = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return line;
}

void printUsage(std::FILE* out, const char* program) {
  std::fprintf(out, kUsage, program, program, kSettingsFileName);
}

std::string settingsPath(const CommandLine& line, const std::string& agentDirectory) {
  // With "/opt/agent" and no option this gives "/opt/agent/ZovaPavonet.conf"; a named path is
  // returned unchanged, relative or not.
  return line.settingsFile.value_or(agentDirectory + "/" + kSettingsFileName);
}

}  // namespace agent
