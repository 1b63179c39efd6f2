/*
 * Changes one key of a settings file by building the whole new text in memory, writing it to a
 * temporary file and renaming that over the old one. The text step touches no file and works line
 * by line; the disk step supplies the old text, or an empty one when the file is missing. Failed
 * system calls surface as std::system_error made from errno.
 */
#include "agent/app/settings_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_descriptor.h"

namespace agent {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Only the first '=' splits the line and the key must match exactly, case included; "# a = 1" is a
// comment and never matches "a".
bool isLineOf(std::string_view line, std::string_view key) {
  const std::string_view content = trim(line);
  if (content.empty() || content.front() == '#') return false;
  const auto equals = content.find('=');
  return equals != std::string_view::npos && trim(content.substr(0, equals)) == key;
}

// Reads errno, so it must run before another call can change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string readAll(int fd, const std::string& path) {
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read " + path);
    }
    text.append(block, static_cast<std::size_t>(n));
  }
}

void writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write " + path);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Setting a to 9 in the lines "a = 1", "b = 2", "a = 3" gives "a = 9", "b = 2".
std::string withSetting(std::string_view text, std::string_view key, std::string_view value) {
  const std::string setting = std::string(key) + " = " + std::string(value) + "\n";
  std::string result;
  bool placed = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    if (!isLineOf(line, key)) {
      result.append(line);
      // An unfinished last line gets its newline here, or an appended setting would run into it.
      if (!line.ends_with('\n')) result.push_back('\n');
    } else if (!placed) {
      result.append(setting);
      placed = true;
    }
  }
  if (!placed) result.append(setting);
  return result;
}

void storeSetting(const std::string& path, std::string_view key, std::string_view value) {
  std::string text;
  mode_t mode = 0600;
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the file type check then refuses.
  if (platform::FileDescriptor old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); old) {
    struct stat st {};
    if (::fstat(old.get(), &st) != 0) fail("stat " + path);
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      fail(path + " is not a regular file");
    }
    // The temporary file starts as 0600, so the old permissions have to be carried over.
    mode = st.st_mode & 07777;
    text = readAll(old.get(), path);
  } else if (errno != ENOENT) {
    fail("open " + path);
  }

  // Same folder as the target, because rename cannot cross file systems.
  std::string temporary = path + ".XXXXXX";
  platform::FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!out) fail("create " + temporary);
  try {
    if (::fchmod(out.get(), mode) != 0) fail("chmod " + temporary);
    writeAll(out.get(), withSetting(text, key, value), temporary);
    // Synced before the rename, so that a crash does not leave the name on unwritten data.
    if (::fsync(out.get()) != 0) fail("sync " + temporary);
    // release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(out.release()) != 0) fail("close " + temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("rename " + temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace agent
