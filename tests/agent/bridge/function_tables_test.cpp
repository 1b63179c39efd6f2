// The three function tables against the lists the components and card libraries publish,
// written here grouped by shape as those lists are.

#include "agent/bridge/function_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "agent/bridge/call_shape.h"
#include "agent/bridge/component_kind.h"

namespace agent {
namespace {

using Listing = std::map<int, std::string>;  // shape number -> names separated by blanks

// Both sides are turned into maps from name to shape number, so the order of rows in the table and
// of names in a listing doesn't matter. What must agree is the set of names, the shape of each and
// the row count.
template <std::size_t N>
void expectTableMatches(const std::array<FunctionRow, N>& table, const Listing& listing,
                        std::size_t rows) {
  // The count is given apart from the listing, so a name missing from both the table and the
  // listing still fails here.
  EXPECT_EQ(table.size(), rows);
  std::map<std::string, int> expected;
  for (const auto& [shape, names] : listing) {
    std::istringstream words(names);
    for (std::string name; words >> name;) {
      // emplace keeps the first entry when a name comes twice and returns false in second. Without
      // this check a name listed under two shapes would silently keep the lower one.
      EXPECT_TRUE(expected.emplace(name, shape).second) << "listed twice: " << name;
    }
  }
  std::map<std::string, int> actual;
  for (const FunctionRow& row : table) {
    EXPECT_TRUE(actual.emplace(std::string(row.name), static_cast<int>(row.shape)).second)
        << "in the table twice: " << row.name;
  }
  EXPECT_EQ(actual, expected);
}

// The groups hold 4, 29, 2, 6, 5 and 2 names, which add up to the 48 rows. Names compare with
// their case: getGPKIUserData starts small, and GetDLLVersion differs from the certificate
// component's GetDllVersion.
TEST(FunctionTables, TokenComponent) {
  expectTableMatches(
      kPkcs11Functions,
      {{1, "GetErrorCode GetCardType GetCardStatus Logout"},
       {2,
        "GetErrorMsg GetDLLVersion GetHiCertType GetHiCertTailCitizenID "
        "GetHiCertUniformOrganizationID GetCardPriSec GetGPKICardNo getGPKIUserData "
        "GetHashedData GetPKCS7Data GetPKCS1Data GetVerifiedContent GetVerifiedCertB64 "
        "GetVerifiedCertSerial GetVerifiedCertSubject GetVerifiedCertIssuer "
        "GetVerifiedCertNotBefore GetVerifiedCertNotAfter GetCertFinger GetSelectedCertB64 "
        "GetSelectedCertSerial GetSelectedCertSubject GetSelectedCertIssuer "
        "GetSelectedCertNotBefore GetSelectedCertNotAfter GetCertEncryptedData "
        "GetSymEncryptedData GetSymDecryptedData GetServerAuth"},
       {3, "SetTokenType SelectCert"},
       {5,
        "SignPKCS7 SignPKCS7ByFile SignPKCS7ByBigFile SignPKCS1 VerifyPKCS7 "
        "VerifyServerResponse"},
       {7, "Login readGPKIUserData CertEncrypt SymEncrypt SymDecrypt"},
       {8, "Hash HashFile"}},
      48);
}

// This listing uses each shape from 1 to 19 at least once, so it is the widest check of the shape
// numbers.
TEST(FunctionTables, CertificateComponent) {
  expectTableMatches(
      kCapiFunctions,
      {{1, "GetErrorCode GetCapiErrorCode GetPortEx GetCertKeyUsage GetIECertCount"},
       {2,
        "GetDllVersion GetErrorMsg GetCapiErrorMsg GetOSName GetMacAddress GetUserHomePath "
        "GetCsrForSign GetCsrForEncrypt GetImportedPfxFilePath GetImportedPfxFileName "
        "GetExportedPfxFilePath GetExportedPfxFileName GetSignerPfxFilePath "
        "GetSignerPfxFileName GetCertB64 GetCertSubject GetCertSubjectCN GetCertIssuer "
        "GetCertSerial GetCertNotBefore GetCertNotAfter GetCertFinger GetServerAuth"},
       {3, "DeleteIECert"},
       {4,
        "GetIECertFinger GetIECertNotAfter GetIECertNotBefore GetIECertIssuer "
        "GetIECertSubject GetIECertCommonName GetIECertSerial"},
       {5, "SetProviderName AcceptPKCS7 SetDefaultPfxFileName VerifyServerResponse"},
       {6, "RegReadHKCU RegReadHKLM"},
       {7, "RegWriteHKCUStr"},
       {8, "RegWriteHKCUInt SelectSignerQRB"},
       {9, "Hash HashFile SignPkcs1 SignPkcs7 CertDecryptPkcs7"},
       {10, "PresetPasswdLengthRange"},
       {11, "CreatePKCS10Pair SelectSigner"},
       {12, "CreatePKCS10"},
       {13, "ExportMobileFromIE SymEncrypt SymDecrypt CertEncryptPkcs7"},
       {14, "ImportPfxToIE QueryPfxInfo ExportPfxFromIE"},
       {15, "ExportMobileFromPfx"},
       {16, "ChangePfxPasswd"},
       {17, "ChangePfxPasswdEx"},
       {18, "SelectSignerEx"},
       {19, "SelectSignerEx2"}},
      66);
}

// 12, 2 and 7 names make 21. Shape 5 may stand before shape 2 because the map sorts its keys.
TEST(FunctionTables, CardLibrary) {
  expectTableMatches(kCardLibraryFunctions,
                     {{1,
                       "ReadSN Read1001 ReadCardNo VerifyANPin GenRandom TermAuth UnlockANPin "
                       "ResetANPIN ConnectCard DisConnectCard GetCardType ClearCard"},
                      {5, "VerifyPin GenerateTAC"},
                      {2, "GetSN Get1001 GetRand GetTAC GetCardNo GetErrorMsg GetAtmDllVersion"}},
                     21);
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
