#include "capicomp/pfxops/pfx_file_writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_descriptor.h"

namespace capicomp {

bool writePfxFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::string temporary = path + ".XXXXXX";
  platform::FileDescriptor file(::mkstemp(temporary.data()));  // mode 0600
  if (!file) return false;
  bool written = true;
  for (std::size_t offset = 0; written && offset < bytes.size();) {
    const ssize_t count = ::write(file.get(), bytes.data() + offset, bytes.size() - offset);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) offset += static_cast<std::size_t>(count);
  }
  written = written && ::fsync(file.get()) == 0;
  file.reset();
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

bool ensureExportDirectory(const std::string& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  return ::mkdir(directory.c_str(), 0777) == 0;
}

}  // namespace capicomp
