/*
 * Finds the program's own path and the user's folders, and makes the folders the program keeps for
 * itself. The runtime, copies, data and state directories each take a base from the environment or
 * the home, then go through ensurePrivateDirectory on every call, so a caller gets a checked path
 * or an exception. Nothing is cached: a changed variable takes effect at the next call.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform {
namespace {

std::string executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "/proc/self/exe");
  return path.string();
}

// A variable set to an empty string counts as unset.
std::string environmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// An XDG base directory: `variable` when it holds an absolute path, else `inHome` under the
// home folder; created when missing.
std::string xdgBaseDirectory(const char* variable, const char* inHome) {
  std::string base = environmentOr(variable, "");
  // A relative value is ignored, since it would point elsewhere with each working folder.
  if (base.empty() || base.front() != '/') base = homeDirectory() + inHome;
  std::filesystem::create_directories(base);
  return base;
}

}  // namespace

std::string homeDirectory() {
  // HOME comes before the account's entry, so a caller's setting wins.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* entry = getpwuid(geteuid());
  if (!entry || !entry->pw_dir || !*entry->pw_dir) {
    throw std::runtime_error("the user has no home folder");
  }
  return entry->pw_dir;
}

std::string executableDirectory() {
  return std::filesystem::path(executablePath()).parent_path().string();
}

std::string executableName() { return std::filesystem::path(executablePath()).filename().string(); }

void ensurePrivateDirectory(const std::string& path) {
  // An entry already there is no failure yet: the checks below decide whether it will do.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "mkdir " + path);
  }
  struct stat st {};
  // lstat, not stat: a link put at this path shows as a link and fails the directory check,
  // wherever it leads.
  if (lstat(path.c_str(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), "stat " + path);
  }
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(path + " is not a directory");
  if (st.st_uid != geteuid()) throw std::runtime_error(path + " belongs to another user");
  // Mode 0755 passes; 0775 and 0777 do not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error(path + " can be written by other users (chmod go-w " + path +
                             " mends it)");
  }
}

std::string userRuntimeDirectory() {
  std::string dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    dir = runtime;
  } else {
    const std::string cache = xdgBaseDirectory("XDG_CACHE_HOME", "/.cache");
    // mkdir makes one level only, so the parent must exist before ensurePrivateDirectory can make
    // "run" in it.
    if (mkdir((cache + "/nuvarel").c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "mkdir " + cache + "/nuvarel");
    }
    dir = cache + "/nuvarel/run";
  }
  ensurePrivateDirectory(dir);
  return dir;
}

std::string privateTempDirectory() {
  // The runtime directory is made and checked first, so the copies never go below an unchecked
  // parent.
  const std::string dir = userRuntimeDirectory() + "/nuvarel-copies";
  ensurePrivateDirectory(dir);
  return dir;
}

std::string userDataDirectory() {
  // The base may be shared with other programs and is only created if missing; the ownership and
  // mode checks apply to the nuvarel folder in it.
  const std::string dir = xdgBaseDirectory("XDG_DATA_HOME", "/.local/share") + "/nuvarel";
  ensurePrivateDirectory(dir);
  return dir;
}

std::string userStateDirectory() {
  const std::string dir = xdgBaseDirectory("XDG_STATE_HOME", "/.local/state") + "/nuvarel";
  ensurePrivateDirectory(dir);
  return dir;
}

}  // namespace platform
