#include "platform/shm/shared_mapping.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/file_contents.h"
#include "platform/owned_file.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace platform {
namespace {

std::string sanitised(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    out += plain ? c : '_';
  }
  return out;
}

std::string baseName(std::string_view name) {
  std::string base = sanitised(name) + "." + std::to_string(::geteuid());
  const char* space = std::getenv("NUVAREL_SHM_NAMESPACE");
  if (space && *space) base += "." + sanitised(space);
  return base;
}

FileDescriptor openLockFile(const std::string& path) {
  return FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// Ours alone: owned by this user, nobody else may read or write it.
bool privateToUser(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

constexpr std::size_t kRandomPartLength = 32;  // hexadecimal digits

// The file in `directory` that records the random part of `base`'s object name.
std::string nameRecord(const std::string& directory, const std::string& base) {
  return directory + "/" + base + ".name";
}

// The object name recorded for `base`; empty when none is, or when the record is one another
// account could have written.
std::string recordedObjectName(const std::string& directory, const std::string& base) {
  const auto part = readOwnedFile(nameRecord(directory, base), kRandomPartLength).text;
  if (part && part->size() == kRandomPartLength &&
      part->find_first_not_of("0123456789abcdef") == std::string::npos) {
    return "/" + base + "." + *part;
  }
  return {};
}

// Draws and records a new random part; empty when it cannot be recorded.
std::string newObjectName(const std::string& directory, const std::string& base) {
  unsigned char bytes[kRandomPartLength / 2];
  randomBytes(bytes, sizeof bytes);
  std::string part;
  for (const unsigned char byte : bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    part += kDigits[byte >> 4];
    part += kDigits[byte & 15];
  }
  if (!replaceFile(nameRecord(directory, base), part)) return {};
  return "/" + base + "." + part;
}

}  // namespace

SharedMapping::Lock::Lock(int fd) : fd_(fd) {
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

SharedMapping::Lock::~Lock() { ::flock(fd_, LOCK_UN); }

// The object's name is the base name and a random part, recorded in the user's private runtime
// directory: /dev/shm is open to every account, and a name another account could predict it
// could take first, where the user can never remove it.
std::string SharedMapping::objectName(std::string_view name) {
  try {
    return recordedObjectName(userRuntimeDirectory(), baseName(name));
  } catch (const std::runtime_error&) {
  }
  return {};
}

std::unique_ptr<SharedMapping> SharedMapping::open(std::string_view name, std::size_t size,
                                                   void (*initialise)(std::span<std::uint8_t>)) {
  std::unique_ptr<SharedMapping> mapping(new SharedMapping);
  std::string directory;
  try {
    directory = userRuntimeDirectory();
  } catch (const std::runtime_error&) {
    errno = EACCES;
    return nullptr;
  }
  const std::string base = baseName(name);
  mapping->lockFile_ = openLockFile(directory + "/" + base + ".lock");
  mapping->holderFile_ = openLockFile(directory + "/" + base + ".holders");
  if (!mapping->lockFile_ || !mapping->holderFile_) return nullptr;
  const Lock held = mapping->lock();

  mapping->objectName_ = recordedObjectName(directory, base);
  if (mapping->objectName_.empty()) mapping->objectName_ = newObjectName(directory, base);
  if (mapping->objectName_.empty()) return nullptr;
  // Nobody holds it: what is there is left over from a process that ended without closing.
  if (::flock(mapping->holderFile_.get(), LOCK_EX | LOCK_NB) == 0) {
    ::shm_unlink(mapping->objectName_.c_str());
  }
  if (::flock(mapping->holderFile_.get(), LOCK_SH) != 0) return nullptr;

  bool created = false;
  FileDescriptor object;
  // An object under the recorded name that is not ours alone (another account guessed the
  // name, or its mode was opened up) is never used: a new name is drawn once.
  for (int attempt = 0; attempt < 2 && !object; ++attempt) {
    if (attempt > 0) mapping->objectName_ = newObjectName(directory, base);
    if (mapping->objectName_.empty()) return nullptr;
    created = true;
    object.reset(
        ::shm_open(mapping->objectName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!object && errno == EEXIST) {
      created = false;
      object.reset(::shm_open(mapping->objectName_.c_str(), O_RDWR | O_NOFOLLOW, 0600));
    }
    if (!object) return nullptr;
    if (!privateToUser(object.get())) {
      object.reset();
      errno = EACCES;
    }
  }
  if (!object) return nullptr;
  if (created && ::ftruncate(object.get(), static_cast<off_t>(size)) != 0) {
    ::shm_unlink(mapping->objectName_.c_str());
    return nullptr;
  }
  struct stat info {};
  if (::fstat(object.get(), &info) != 0 || info.st_size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  mapping->size_ = static_cast<std::size_t>(info.st_size);
  void* data = ::mmap(nullptr, mapping->size_, PROT_READ | PROT_WRITE, MAP_SHARED, object.get(), 0);
  if (data == MAP_FAILED) return nullptr;
  mapping->data_ = static_cast<std::uint8_t*>(data);
  if (created) initialise(mapping->bytes());
  return mapping;
}

SharedMapping::~SharedMapping() {
  // A failed open() frees a half-made mapping: its errno is the caller's to read.
  const int error = errno;
  {
    const Lock held = lock();
    if (data_) ::munmap(data_, size_);
    // The last holder takes the object away, as the last handle to a mapping does.
    if (::flock(holderFile_.get(), LOCK_EX | LOCK_NB) == 0) ::shm_unlink(objectName_.c_str());
  }
  errno = error;
}

}  // namespace platform
