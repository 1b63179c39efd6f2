// Where the per-user runtime directory lies when the session names none.

#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using nuvarel::test_support::TempFolder;

// Without XDG_RUNTIME_DIR the folder is in the user's home, whatever a shared temporary
// directory holds: another user may have made the name there first.
TEST(Paths, WithoutARuntimeDirectoryTheHomeHoldsAPrivateOne) {
  const TempFolder home;
  const TempFolder shared;
  std::ofstream(shared.file("nuvarel-" + std::to_string(geteuid()))) << "made by someone else";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("TMPDIR", shared.path().c_str(), 1);

  const std::string expected = home.path() + "/.cache/nuvarel/run";
  EXPECT_EQ(userRuntimeDirectory(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(userRuntimeDirectory(), expected) << "found again as it was left";

  // An absolute XDG_CACHE_HOME moves it; a folder others may enter is refused.
  ::setenv("XDG_CACHE_HOME", shared.path().c_str(), 1);
  EXPECT_EQ(userRuntimeDirectory(), shared.path() + "/nuvarel/run");
  ::chmod((shared.path() + "/nuvarel/run").c_str(), 0755);
  EXPECT_THROW(userRuntimeDirectory(), std::runtime_error);

  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  EXPECT_EQ(userRuntimeDirectory(), home.path());
}

}  // namespace
}  // namespace platform
