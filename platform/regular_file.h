#pragma once
// Opening files that a caller names or that others may have put in place. Only a regular file
// is opened, and nothing here waits: a FIFO without a writer would block the open, a terminal
// or device the reads, /dev/zero would never end. Anything else is refused before it is opened
// for reading, so that opening it has no effect either (a device's open may act, /dev/ptmx
// makes a terminal): the path is located first (O_PATH, which opens nothing), and only the
// regular file found there is opened, through that descriptor, so a path swapped meanwhile
// changes nothing.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/file_descriptor.h"

namespace platform {

struct RegularFile {
  FileDescriptor fd;     // empty when the path is missing, unreadable or not a regular file
  off_t size = 0;        // at the open
  bool missing = false;  // no such file (as against one that exists but is refused)
};

// Opens `path` for blocking reads when it names a regular file (following symbolic links).
RegularFile openRegularFile(const std::string& path);
// Opens for blocking reads the regular file that `located` (an O_PATH descriptor) refers to;
// an empty RegularFile (not `missing`) for anything else.
RegularFile openLocatedFile(const FileDescriptor& located);

// Reads up to buffer.size() bytes: 0 at the end of the file, nullopt on a read error.
std::optional<std::size_t> readSome(int fd, std::span<unsigned char> buffer);

// Feeds every byte from the current position to the end to `consume`; false on a read error.
bool readChunks(int fd, const std::function<void(const unsigned char*, std::size_t)>& consume);

}  // namespace platform
