// nuvarel-allowlist [--prefix HEX64] --output FILE LIBRARY...
// Writes the allow-list lines ("name=digest.size", "\r\n" line ends) for the given library
// files, named by their file names, under the given validation prefix (default: the agent's).
// The file is replaced whole, never left half written.

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/component_catalog.h"

namespace {

// Hands back 2 so that main can return the call itself; 2 marks a bad command line, while 1 marks
// a file that could not be read or written.
int usage() {
  std::fprintf(stderr, "usage: nuvarel-allowlist [--prefix HEX64] --output FILE LIBRARY...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  agent::ValidationPrefix prefix = agent::kDefaultValidationPrefix;
  std::string output;
  std::vector<std::string> libraries;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A flag that comes last has no value, so it fails this test and ends in the usage branch
    // below. The word after a flag is taken as its value even if it starts with "--".
    if ((argument == "--prefix" || argument == "--output") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (argument == "--output") {
        output = value;
      } else if (const auto parsed = agent::parseHexDigest(value)) {
        prefix = *parsed;
      } else {
        std::fprintf(stderr, "nuvarel-allowlist: the prefix must be 64 hexadecimal digits\n");
        return 2;
      }
    } else if (argument.starts_with("--")) {
      return usage();
    } else {
      libraries.emplace_back(argument);
    }
  }
  if (output.empty() || libraries.empty()) return usage();

  // The lines are gathered in memory first, so an unreadable library ends the run before the
  // output is touched.
  std::string text;
  for (const std::string& path : libraries) {
    const auto fingerprint = agent::fingerprintLibrary(path, prefix);
    if (!fingerprint) {
      std::fprintf(stderr, "nuvarel-allowlist: cannot read %s\n", path.c_str());
      return 1;
    }
    const std::size_t slash = path.rfind('/');
    // "/opt/a/x.so" is listed as "x.so", and a path without a slash is used whole.
    text += agent::formatCatalogLine(slash == std::string::npos ? path : path.substr(slash + 1),
                                     *fingerprint);
  }

  // Sits beside the output, so the rename stays within one directory and swaps the file in one
  // step.
  const std::string partial = output + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings out buffered write errors before the rename; a failed open is caught here
    // too.
    if (!out.flush()) {
      std::fprintf(stderr, "nuvarel-allowlist: cannot write %s\n", partial.c_str());
      std::remove(partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "nuvarel-allowlist: cannot write %s\n", output.c_str());
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
