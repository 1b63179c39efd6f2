#pragma once
// Runs a shell command line and collects its standard output.

#include <stdio.h>

#include <string>

namespace nuvarel::test_support {

// The command's standard output; `ok`, when given, tells whether it ended with status 0.
inline std::string run(const std::string& command, bool* ok = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (ok) *ok = false;
    return output;
  }
  char block[4096];
  for (size_t n; (n = ::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
  const int status = ::pclose(pipe);
  if (ok) *ok = status == 0;
  return output;
}

}  // namespace nuvarel::test_support
