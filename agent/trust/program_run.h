#pragma once
// Runs a helper program (certutil, the browser's --version) without a shell in between and
// takes what it writes.

#include <string>
#include <vector>

namespace agent {

struct ProgramOutcome {
  int status;          // the exit status; -1 after a signal
  std::string output;  // standard output and error together
};

// Runs `command` (the program, looked up on PATH, and its arguments) with standard input from
// /dev/null. Throws std::runtime_error when the program cannot be started.
ProgramOutcome runProgram(const std::vector<std::string>& command);

}  // namespace agent
