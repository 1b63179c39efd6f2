#include "capicomp/state/host_facts.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

namespace capicomp {
namespace {

// The platform id that the version record gives every NT-style system.
constexpr std::uint32_t kPlatformIdNt = 2;

std::uint32_t leadingNumber(const char*& text) {
  std::uint32_t value = 0;
  while (*text >= '0' && *text <= '9')
    value = value * 10 + static_cast<std::uint32_t>(*text++ - '0');
  if (*text == '.') ++text;
  return value;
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
    if (::stat(desktop.c_str(), &info) == 0) folders.defaultDirectory = desktop;
  }
  return folders;
}

}  // namespace capicomp
