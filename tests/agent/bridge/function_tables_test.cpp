// The three function tables against the lists the components and card libraries publish
// (tests/vectors/function_tables.vec).

#include "agent/bridge/function_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>

#include "agent/bridge/call_shape.h"
#include "agent/bridge/component_kind.h"
#include "tests/support/vectors.h"

namespace agent {
namespace {

using Shapes = std::map<std::string, int>;  // function name -> call shape

Shapes published(const std::string& kind) {
  Shapes shapes;
  for (const auto& row : nuvarel::test_support::readVectors("function_tables.vec")) {
    if (row.size() != 3) {
      ADD_FAILURE() << "a row of function_tables.vec without kind, shape and name";
      continue;
    }
    if (row[0] != kind) continue;
    EXPECT_TRUE(shapes.emplace(row[2], std::stoi(row[1])).second) << "listed twice: " << row[2];
  }
  EXPECT_FALSE(shapes.empty()) << "nothing published for " << kind;
  return shapes;
}

Shapes tabled(std::span<const FunctionRow> table) {
  Shapes shapes;
  for (const FunctionRow& row : table) {
    EXPECT_TRUE(shapes.emplace(std::string(row.name), static_cast<int>(row.shape)).second)
        << "in the table twice: " << row.name;
  }
  return shapes;
}

TEST(FunctionTables, AreThePublishedLists) {
  EXPECT_EQ(tabled(kPkcs11Functions), published("pkcs11"));
  EXPECT_EQ(tabled(kCapiFunctions), published("capi"));
  EXPECT_EQ(tabled(kCardLibraryFunctions), published("card"));
}

// A decorated stdcall name ends in the bytes its arguments take, four for each 32-bit argument.
// Shape 7 has 8 bytes and so two arguments.
TEST(CallShapes, ArgumentCountsGiveTheDecoratedSuffixes) {
  // The byte counts of the decorated names, shape by shape.
  const int bytes[kCallShapeCount] = {0,  0,  4,  4,  4,  4,  8,  8,  8, 8,
                                      12, 12, 16, 20, 20, 20, 24, 28, 28};
  // Shape numbers start at 1 and the array at 0, hence shape - 1 in the lookup.
  for (int shape = 1; shape <= kCallShapeCount; ++shape) {
    EXPECT_EQ(4 * argumentCount(static_cast<CallShape>(shape)), bytes[shape - 1]) << shape;
  }
}

// Matching ignores case, and PKCS11 wins over card: cardPKCS11.dll holds both words and is Pkcs11.
// A name with neither mark falls to Capi, as Pkcs1.dll does, one digit short of Pkcs11.
TEST(ComponentKinds, FollowTheFileName) {
  const struct {
    const char* name;
    ComponentKind kind;
  } cases[] = {
      {"ZovaPkcs11ATX.dll", ComponentKind::Pkcs11}, {"ZovaCapiATL.dll", ComponentKind::Capi},
      {"QrbVurmoATL.dll", ComponentKind::Capi},     {"MyCardLib.dll", ComponentKind::CardLibrary},
      {"BANKATM.DLL", ComponentKind::CardLibrary},  {"cardPKCS11.dll", ComponentKind::Pkcs11},
      {"Pkcs1.dll", ComponentKind::Capi},
  };
  for (const auto& c : cases) EXPECT_EQ(componentKindFor(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace agent
