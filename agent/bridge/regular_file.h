#pragma once
// Reading files that outside parties may have put in place: only regular files are opened,
// never blocking on a FIFO or device, and a file is read in chunks rather than whole.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/file_descriptor.h"

namespace agent {

struct RegularFile {
  platform::FileDescriptor fd;  // empty when `path` is missing, unreadable or not a regular file
  off_t size = 0;
};

RegularFile openRegularFile(const std::string& path);

// Feeds every byte from the current position to the end to `consume`; false on a read error.
bool readChunks(int fd, const std::function<void(const unsigned char*, std::size_t)>& consume);

}  // namespace agent
