#pragma once
// Facts about the host that the component object reads once, when it is constructed.

#include <cstdint>
#include <optional>
#include <string>

namespace capicomp {

// The kernel's version in the shape of an operating-system version record.
struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platformId = 0;
  std::string servicePack;
};
OsVersion readOsVersion();

struct HomeFolders {
  std::string userHomePath;      // $HOME, empty when unset
  std::string defaultDirectory;  // its Desktop folder when that is a folder, else the home folder
};
HomeFolders readHomeFolders();

// The system's own display name: PRETTY_NAME of the os-release file (`osReleasePath`, else
// /etc/os-release and then /usr/lib/os-release), with its shell quoting removed. nullopt when
// no file can be read or none names the system.
std::optional<std::string> readOperatingSystemName(const std::string& osReleasePath = {});

}  // namespace capicomp
