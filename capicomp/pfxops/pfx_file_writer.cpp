/*
 * Puts PFX bytes on disk through the platform's replacing write and makes sure that the folder
 * they go to exists.
 */
#include "capicomp/pfxops/pfx_file_writer.h"

#include <sys/stat.h>

#include "platform/file_contents.h"

namespace capicomp {

bool writePfxFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return platform::replaceFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool ensureExportDirectory(const std::string& directory) {
  struct stat info {};
  // stat follows symbolic links, so a link to a directory passes, while a plain file of that name
  // gives false.
  if (::stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  return ::mkdir(directory.c_str(), 0777) == 0;
}

}  // namespace capicomp
