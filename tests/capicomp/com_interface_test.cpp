// The automation interface's order, as a COM facade would lay it out: clients bind by slot
// and script by dispatch identifier, so a method moved or renumbered breaks them silently.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capicomp/facades/com_interface.h"

namespace {

using capicomp::com::kNotInTypeLibrary;
using capicomp::com::kSecondBuildVurmoMethods;
using capicomp::com::kVurmoMethods;
using capicomp::com::Method;

// Returns the first slot with this name, or -1 when there is none, so a missing method shows up as
// a failed comparison.
int slotOf(const std::string& name) {
  for (std::size_t slot = 0; slot < kVurmoMethods.size(); ++slot) {
    if (kVurmoMethods[slot].name == name) return static_cast<int>(slot);
  }
  return -1;
}

TEST(ComInterface, FirstBuildSlotsAndDispatchIds) {
  struct Row {
    const char* name;
    int slot;
    int dispatchId;
  };
  const Row rows[] = {
      {"GetVersion", 0, 1},          {"GetUserHomePath", 7, 8},     {"RegReadHKCU", 8, 20},
      {"Hash", 11, 30},              {"SetProviderName", 13, 40},   {"AcceptPKCS7", 18, 45},
      {"SetDefaultPfxFileName", 19, 50}, {"ExportPfxFromIE", 26, 60},
      {"SelectSigner", 31, 70},      {"SelectSignerQRB", 36, 75},   {"GetCertB64", 37, 80},
      {"GetCertFinger", 44, 87},     {"SymEncrypt", 45, 90},        {"CertDecryptPkcs7", 48, 93},
      {"ChangePfxPasswdEx", 49, kNotInTypeLibrary}, {"GetPortEx", 52, kNotInTypeLibrary},
      {"DeleteIECert", 53, kNotInTypeLibrary},      {"GetIECertCount", 61, kNotInTypeLibrary},
  };
  // The dispatch identifier is looked up at the expected slot, not the found one. A method that
  // has moved can therefore fail twice: once for its slot and once for the identifier now at its
  // old place.
  for (const Row& row : rows) {
    EXPECT_EQ(slotOf(row.name), row.slot) << row.name;
    if (slotOf(row.name) >= 0) {
      EXPECT_EQ(kVurmoMethods[row.slot].dispatchId, row.dispatchId) << row.name;
    }
  }
  // The type library describes slots 0 to 48 in rising order and nothing after them.
  for (std::size_t slot = 1; slot < kVurmoMethods.size(); ++slot) {
    if (slot <= 48) {
      EXPECT_GT(kVurmoMethods[slot].dispatchId, kVurmoMethods[slot - 1].dispatchId) << slot;
    } else {
      EXPECT_EQ(kVurmoMethods[slot].dispatchId, kNotInTypeLibrary) << slot;
    }
  }
  // The second build inserts these two names, so the first build must not offer them.
  EXPECT_EQ(slotOf("RegReadHKLM"), -1);
  EXPECT_EQ(slotOf("GetCertKeyUsage"), -1);
}

// The expected list is the first build's slots 0 to 48 with two names inserted and nine appended:
// 49 + 2 + 9 = 60 entries, so the last index is 59.
TEST(ComInterface, SecondBuildDescribesEveryMethodInItsOwnOrder) {
  std::vector<std::string> expected;
  for (std::size_t slot = 0; slot <= 48; ++slot) {
    const Method& method = kVurmoMethods[slot];
    expected.push_back(method.name);
    if (method.dispatchId == 22) expected.push_back("RegReadHKLM");
    // GetCertFinger has identifier 87 and slot 44. With RegReadHKLM already inserted before it, it
    // lands at index 45 and GetCertKeyUsage at 46.
    if (method.dispatchId == 87) expected.push_back("GetCertKeyUsage");
  }
  // These nine follow in an order of their own: DeleteIECert comes last here, though its
  // first-build slot, 53, is before that of GetIECertCount, 61.
  for (const char* name : {"GetIECertCount", "GetIECertSerial", "GetIECertCommonName",
                           "GetIECertSubject", "GetIECertIssuer", "GetIECertNotBefore",
                           "GetIECertNotAfter", "GetIECertFinger", "DeleteIECert"}) {
    expected.push_back(name);
  }
  std::vector<std::string> names;
  std::set<int> ids;
  for (const Method& method : kSecondBuildVurmoMethods) {
    names.push_back(method.name);
    EXPECT_NE(method.dispatchId, kNotInTypeLibrary) << method.name;
    ids.insert(method.dispatchId);
  }
  EXPECT_EQ(names, expected);
  // The set drops duplicates, so equal sizes mean that no two methods share an identifier.
  EXPECT_EQ(ids.size(), kSecondBuildVurmoMethods.size());
  EXPECT_EQ(kSecondBuildVurmoMethods[11].dispatchId, 23);
  // Index 51 is the first appended name, GetIECertCount, and index 59 the last, DeleteIECert.
  EXPECT_EQ(kSecondBuildVurmoMethods[51].dispatchId, 101);
  EXPECT_EQ(kSecondBuildVurmoMethods[59].dispatchId, 109);
}

}  // namespace
