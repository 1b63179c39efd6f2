#pragma once
// Commands a benchmark runs through the shell for its reference side; a failed command ends
// the benchmark, so that a reference that did no work is never timed as one that did.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

inline void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

// What `command` writes on its standard output.
inline std::string outputOf(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) fail("cannot run: " + command);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) fail("failed: " + command);
  return out;
}

}  // namespace bench
