#include "platform/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_descriptor.h"
#include "tests/support/temp_folder.h"

namespace {

using nuvarel::test_support::TempFolder;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes that differ from slice to slice, so that a slice copied twice or skipped shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

// Each way, started from, within one file system and from a memory file system (tmpfs) to
// another, where the range copy is refused and the next way takes over. Sizes: empty, one byte,
// more than one slice of every way. The source's position is left in the middle: the copy
// still starts at its first byte.
TEST(FileCopy, EveryWayCopiesTheWholeFileFromItsStart) {
  TempFolder folder;
  const std::string sourceFolders[] = {folder.path(), "/dev/shm"};
  const struct {
    const char* name;
    platform::CopyMethod first;
  } ways[] = {{"range copy", platform::CopyMethod::FileRange},
              {"sendfile", platform::CopyMethod::SendFile},
              {"reads and writes", platform::CopyMethod::ReadWrite}};
  for (const std::string& sourceFolder : sourceFolders) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{9 << 20} + 7}) {
      const std::string source = sourceFolder + "/file-copy-source-" + std::to_string(::getpid());
      const std::string bytes = patterned(size);
      std::ofstream(source, std::ios::binary) << bytes;
      for (const auto& way : ways) {
        const std::string label =
            sourceFolder + ", " + std::to_string(size) + " bytes, " + way.name;
        const platform::FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        ::lseek(in.get(), static_cast<off_t>(size / 2), SEEK_SET);
        const std::string target = folder.file("target");
        const platform::FileDescriptor out(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(in && out) << label;
        EXPECT_TRUE(platform::copyFileContents(in.get(), out.get(), way.first)) << label;
        EXPECT_TRUE(readAll(target) == bytes) << label;
      }
      ::unlink(source.c_str());
    }
  }
}

TEST(FileCopy, FailsWhenTheTargetCannotBeWritten) {
  TempFolder folder;
  std::ofstream(folder.file("source")) << "library bytes";
  std::ofstream(folder.file("target")) << "";
  const platform::FileDescriptor in(::open(folder.file("source").c_str(), O_RDONLY | O_CLOEXEC));
  const platform::FileDescriptor readOnly(
      ::open(folder.file("target").c_str(), O_RDONLY | O_CLOEXEC));
  for (const auto first : {platform::CopyMethod::FileRange, platform::CopyMethod::ReadWrite}) {
    EXPECT_FALSE(platform::copyFileContents(in.get(), readOnly.get(), first));
  }
}

}  // namespace
