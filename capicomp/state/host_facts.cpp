/*
 * Reads the kernel version, the home folders and the system's display name from the host. The
 * three readers are independent, and what cannot be read shows in the result instead of raising an
 * error: version numbers stay 0, paths stay empty, the name is nullopt.
 */
#include "capicomp/state/host_facts.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace capicomp {
namespace {

// The platform id that the version record gives every NT-style system.
constexpr std::uint32_t kPlatformIdNt = 2;

// Moves the caller's pointer past the digits and one dot, so three calls in a row split 6.8.0-45
// into 6, 8 and 0; a part without digits gives 0.
std::uint32_t leadingNumber(const char*& text) {
  std::uint32_t value = 0;
  while (*text >= '0' && *text <= '9')
    value = value * 10 + static_cast<std::uint32_t>(*text++ - '0');
  if (*text == '.') ++text;
  return value;
}

// One os-release value without its quoting: double quotes take backslash escapes, single
// quotes none, and an unquoted value ends at the first blank.
std::string unquote(std::string_view raw) {
  std::string value;
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      // A closing quote does not end the value; only a blank outside quotes does.
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
      value += raw[++i];
    } else if (quote == 0 && (c == ' ' || c == '\t')) {
      break;
    } else {
      value += c;
    }
  }
  return value;
}

std::optional<std::string> prettyNameIn(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  constexpr std::string_view kKey = "PRETTY_NAME=";
  for (std::string line; std::getline(file, line);) {
    // rfind from position 0 can match only at the start of the line, and the first such line wins.
    if (line.rfind(kKey, 0) == 0) return unquote(std::string_view(line).substr(kKey.size()));
  }
  return "Linux";  // the name os-release gives a file without PRETTY_NAME
}

}  // namespace

OsVersion readOsVersion() {
  OsVersion version;
  version.platformId = kPlatformIdNt;
  utsname names{};
  if (::uname(&names) != 0) return version;
  const char* release = names.release;
  version.major = leadingNumber(release);
  version.minor = leadingNumber(release);
  version.build = leadingNumber(release);
  return version;
}

HomeFolders readHomeFolders() {
  HomeFolders folders;
  if (const char* home = std::getenv("HOME")) folders.userHomePath = home;
  folders.defaultDirectory = folders.userHomePath;
  if (!folders.userHomePath.empty()) {
    const std::string desktop = folders.userHomePath + "/Desktop";
    struct stat info {};
    if (::stat(desktop.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      folders.defaultDirectory = desktop;
    }
  }
  return folders;
}

std::optional<std::string> readOperatingSystemName(const std::string& osReleasePath) {
  // A path given by the caller is the only one tried.
  if (!osReleasePath.empty()) return prettyNameIn(osReleasePath);
  // The second file is tried only when the first cannot be opened; one without PRETTY_NAME already
  // answers Linux.
  if (auto name = prettyNameIn("/etc/os-release")) return name;
  return prettyNameIn("/usr/lib/os-release");
}

}  // namespace capicomp
