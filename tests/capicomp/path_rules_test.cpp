/*
 * Compares two ways to join a folder and a file name: they agree except for a folder such as
 * "/keys/", where joinPathByLength adds a second slash and joinPathBySeparator does not.
 */
#include "capicomp/pfx/path_rules.h"

#include <gtest/gtest.h>

namespace capicomp {
namespace {

struct JoinCase {
  const char* directory;
  const char* byLength;
  const char* bySeparator;
};

TEST(PathRules, JoinFolderAndFileName) {
  const JoinCase cases[] = {
      {"/", "/a.pfx", "/a.pfx"},
      {"/keys", "/keys/a.pfx", "/keys/a.pfx"},
      {"/keys/", "/keys//a.pfx", "/keys/a.pfx"},
      {"", "a.pfx", "a.pfx"},
      {"rel", "rel/a.pfx", "rel/a.pfx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPathByLength(c.directory, "a.pfx"), c.byLength) << c.directory;
    EXPECT_EQ(joinPathBySeparator(c.directory, "a.pfx"), c.bySeparator) << c.directory;
  }
}

}  // namespace
}  // namespace capicomp
