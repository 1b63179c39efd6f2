/*
 * Joins a directory and a file name under two different slash rules, and tests for a regular file.
 */
#include "capicomp/pfx/path_rules.h"

#include <sys/stat.h>

namespace capicomp {

std::string joinPathByLength(std::string_view directory, std::string_view fileName) {
  std::string path(directory);
  // Only "/" itself goes without an added slash: "/a/" and "b" give "/a//b" here, but "/a/b" from
  // `joinPathBySeparator`.
  if (!directory.empty() && directory != "/") path += '/';
  path += fileName;
  return path;
}

std::string joinPathBySeparator(std::string_view directory, std::string_view fileName) {
  std::string path(directory);
  if (!directory.empty() && !directory.ends_with('/')) path += '/';
  path += fileName;
  return path;
}

bool regularFileExists(const std::string& path) {
  struct stat info {};
  // `stat` follows symbolic links, so a link to a regular file counts, while a directory does not.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace capicomp
