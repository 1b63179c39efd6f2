// Where the per-user runtime directory lies when the session names none.

#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

  // An absolute XDG_CACHE_HOME moves it; a folder others may write is refused.
  ::setenv("XDG_CACHE_HOME", shared.path().c_str(), 1);
  EXPECT_EQ(userRuntimeDirectory(), shared.path() + "/nuvarel/run");
  ::chmod((shared.path() + "/nuvarel/run").c_str(), 0777);
  EXPECT_THROW(userRuntimeDirectory(), std::runtime_error);

  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  EXPECT_EQ(userRuntimeDirectory(), home.path());
  ::unsetenv("TMPDIR");  // the folder goes with this test
}

// The user's own folders are checked as OpenSSH checks ~/.ssh: the user's, and writable by no
// one else. Readable by others is the user's choice.
TEST(Paths, APrivateFolderIsTheUsersAndWritableByNoOneElse) {
  const TempFolder root;
  const struct {
    mode_t mode;
    bool accepted;
  } cases[] = {{0700, true},  {0755, true},  {0750, true},  {0711, true},  {0770, false},
               {0720, false}, {0702, false}, {0777, false}, {01777, false}};
  for (const auto& c : cases) {
    const std::string folder = root.file("mode-" + std::to_string(c.mode));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.accepted) {
      EXPECT_NO_THROW(ensurePrivateDirectory(folder)) << std::oct << c.mode;
    } else {
      EXPECT_THROW(ensurePrivateDirectory(folder), std::runtime_error) << std::oct << c.mode;
    }
  }
  // A missing one is made 0700; a link to a private folder and a file are refused.
  const std::string made = root.file("made");
  ensurePrivateDirectory(made);
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::symlink(made.c_str(), root.file("link").c_str()), 0);
  EXPECT_THROW(ensurePrivateDirectory(root.file("link")), std::runtime_error);
  std::ofstream(root.file("file")) << "x";
  EXPECT_THROW(ensurePrivateDirectory(root.file("file")), std::runtime_error);
}

// The data and state folders follow their XDG variables when they hold absolute paths, and the
// home otherwise; without HOME the home is the account's own.
TEST(Paths, TheDataAndStateFoldersFollowTheirXdgVariables) {
  const struct {
    const char* variable;
    const char* inHome;
    std::string (*folder)();
  } cases[] = {{"XDG_STATE_HOME", "/.local/state", userStateDirectory},
               {"XDG_DATA_HOME", "/.local/share", userDataDirectory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const TempFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv(c.variable);
    EXPECT_EQ(c.folder(), home.path() + c.inHome + "/nuvarel");
    ::setenv(c.variable, (home.path() + "/elsewhere").c_str(), 1);
    EXPECT_EQ(c.folder(), home.path() + "/elsewhere/nuvarel");
    ::setenv(c.variable, "relative", 1);  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(c.folder(), home.path() + c.inHome + "/nuvarel");
    EXPECT_FALSE(std::filesystem::exists("relative"));
    ::unsetenv(c.variable);
  }
  // No HOME: the account's home from the password database, never "/".
  const char* home = std::getenv("HOME");
  const std::string kept = home ? home : "";
  ::unsetenv("HOME");
  const TempFolder data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  EXPECT_EQ(homeDirectory(), getpwuid(geteuid())->pw_dir);
  EXPECT_EQ(userDataDirectory(), data.path() + "/nuvarel");
  ::unsetenv("XDG_DATA_HOME");
  if (!kept.empty()) ::setenv("HOME", kept.c_str(), 1);
}

}  // namespace
}  // namespace platform
