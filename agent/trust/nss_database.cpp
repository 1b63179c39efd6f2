#include "agent/trust/nss_database.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace agent {
namespace {

struct Outcome {
  int status;
  std::string output;  // standard output and error
};

// Runs certutil with `arguments`, no shell in between.
Outcome certutil(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"certutil"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot run certutil");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "certutil", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  char block[1024];
  for (ssize_t n; spawned == 0 && (n = ::read(pipe[0], block, sizeof block)) > 0;) {
    output.append(block, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  if (spawned != 0) {
    throw std::runtime_error("certutil cannot be run (Debian's libnss3-tools provides it)");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string databaseFolder(const std::string& home) { return home + "/.pki/nssdb"; }

}  // namespace

std::string trustInNssDatabase(const std::string& certificateFile, const std::string& home) {
  const std::string folder = databaseFolder(home);
  const std::string database = "sql:" + folder;
  std::error_code error;
  if (!std::filesystem::exists(folder + "/cert9.db", error)) {
    std::filesystem::create_directories(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    const Outcome made = certutil({"-N", "-d", database, "--empty-password"});
    if (made.status != 0) throw std::runtime_error("certutil -N: " + made.output);
  }
  untrustInNssDatabase(home);
  const Outcome added =
      certutil({"-A", "-d", database, "-n", kNssNickname, "-t", "P,,", "-i", certificateFile});
  if (added.status != 0) throw std::runtime_error("certutil -A: " + added.output);
  return folder;
}

int untrustInNssDatabase(const std::string& home) {
  const std::string folder = databaseFolder(home);
  std::error_code error;
  if (!std::filesystem::exists(folder + "/cert9.db", error)) return 0;
  int removed = 0;
  // One name may hold several certificates (an older one and the current one).
  while (removed < 100 && certutil({"-D", "-d", "sql:" + folder, "-n", kNssNickname}).status == 0) {
    ++removed;
  }
  return removed;
}

}  // namespace agent
