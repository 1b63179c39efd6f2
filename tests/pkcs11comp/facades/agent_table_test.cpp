// The agent calls the library's exports through its own table of shapes. A row whose shape
// differs from the export's C declaration passes the wrong arguments or reads a number as a
// text pointer: the shapes are derived here from the declarations and compared row by row.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "agent/bridge/call_shape.h"
#include "agent/bridge/function_tables.h"
#include "pkcs11comp/facades/flat_exports.h"
#include "tests/support/export_shape.h"

namespace facades_test {
namespace {

#define DECLARED(name) NUVAREL_DECLARED_SHAPE(name)

const std::map<std::string, std::string> kDeclared = {
    DECLARED(SetTokenType),
    DECLARED(GetCardType),
    DECLARED(GetCardStatus),
    DECLARED(Login),
    DECLARED(Logout),
    DECLARED(SelectCert),
    DECLARED(GetCertFinger),
    DECLARED(GetSelectedCertB64),
    DECLARED(GetSelectedCertSerial),
    DECLARED(GetSelectedCertSubject),
    DECLARED(GetSelectedCertIssuer),
    DECLARED(GetSelectedCertNotBefore),
    DECLARED(GetSelectedCertNotAfter),
    DECLARED(GetHiCertType),
    DECLARED(GetHiCertTailCitizenID),
    DECLARED(GetHiCertUniformOrganizationID),
    DECLARED(GetCardPriSec),
    DECLARED(SignPKCS7),
    DECLARED(SignPKCS7ByFile),
    DECLARED(SignPKCS7ByBigFile),
    DECLARED(GetPKCS7Data),
    DECLARED(GetGPKICardNo),
    DECLARED(readGPKIUserData),
    DECLARED(getGPKIUserData),
    DECLARED(VerifyPKCS7),
    DECLARED(GetVerifiedContent),
    DECLARED(GetVerifiedCertB64),
    DECLARED(GetVerifiedCertSerial),
    DECLARED(GetVerifiedCertSubject),
    DECLARED(GetVerifiedCertIssuer),
    DECLARED(GetVerifiedCertNotBefore),
    DECLARED(GetVerifiedCertNotAfter),
    DECLARED(CertEncrypt),
    DECLARED(GetCertEncryptedData),
    DECLARED(Hash),
    DECLARED(HashFile),
    DECLARED(GetHashedData),
    DECLARED(SymEncrypt),
    DECLARED(SymDecrypt),
    DECLARED(GetSymEncryptedData),
    DECLARED(GetSymDecryptedData),
    DECLARED(GetErrorCode),
    DECLARED(GetErrorMsg),
    DECLARED(GetDLLVersion),
    DECLARED(SignPKCS1),
    DECLARED(GetPKCS1Data),
    DECLARED(GetServerAuth),
    DECLARED(VerifyServerResponse),
};

#undef DECLARED

// SignPKCS7UTF8 is exported for other callers but not offered to pages, so it has no row.
TEST(AgentTable, EveryRowHasTheShapeOfTheExportItCalls) {
  std::map<std::string, std::string> rows;
  for (const auto& row : agent::kPkcs11Functions) {
    rows.emplace(row.name, nuvarel::test_support::shapeName(row.shape));
  }
  for (const auto& [name, shape] : kDeclared) {
    const auto row = rows.find(name);
    if (row == rows.end()) {
      ADD_FAILURE() << name << " has no row";
    } else {
      EXPECT_EQ(row->second, shape) << name << ": row shape against the declaration";
      rows.erase(row);
    }
  }
  for (const auto& [name, shape] : rows) ADD_FAILURE() << name << " is not exported";
}

}  // namespace
}  // namespace facades_test
