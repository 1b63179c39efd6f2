#pragma once
// What a process (and the processes it started) has used, read from /proc: CPU time, resident
// memory, threads and descriptors. A benchmark compares two readings of a server it measures.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

struct ProcessStat {
  pid_t parent = 0;
  double cpuSeconds = 0;  // user and system time of all its threads, ended ones included
};

// Zero when the process is gone.
inline ProcessStat processStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields count from its end.
  const auto nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return {};
  std::istringstream fields(text.substr(nameEnd + 2));
  std::string field;
  ProcessStat stat;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 4) stat.parent = static_cast<pid_t>(std::atol(field.c_str()));
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  stat.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return stat;
}

// The CPU time of `pid` and of its children (nginx's master and its workers).
inline double cpuSecondsOfTree(pid_t pid) {
  double seconds = processStat(pid).cpuSeconds;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProcessStat child = processStat(static_cast<pid_t>(std::atol(name.c_str())));
    if (child.parent == pid) seconds += child.cpuSeconds;
  }
  return seconds;
}

// A number field ("VmRSS:", "Threads:") of /proc/PID/status; -1 when it is not there.
inline long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  }
  return -1;
}

// The entries of a folder; 0 when it cannot be read.
inline long entriesIn(const std::filesystem::path& folder) {
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

inline long openDescriptors(pid_t pid) { return entriesIn("/proc/" + std::to_string(pid) + "/fd"); }

}  // namespace bench
