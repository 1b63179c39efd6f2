// The agent calls the certificate component's exports through its own table of shapes: each
// row must have the shape of the export's C declaration, and every export must have a row.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "agent/bridge/function_tables.h"
#include "capicomp/facades/flat_exports.h"
#include "tests/support/export_shape.h"

namespace {

// The expected side of the comparison, kept by hand: each entry pairs an export's name with the
// shape taken from its declaration. An export added to the component needs an entry here too.
// Without one, its row in the agent's table is reported as "is not exported"; if it has no row
// either, the test can't notice the gap.
const std::map<std::string, std::string> kDeclared = {
    NUVAREL_DECLARED_SHAPE(GetDllVersion),
    NUVAREL_DECLARED_SHAPE(GetErrorCode),
    NUVAREL_DECLARED_SHAPE(GetErrorMsg),
    NUVAREL_DECLARED_SHAPE(GetCapiErrorCode),
    NUVAREL_DECLARED_SHAPE(GetCapiErrorMsg),
    NUVAREL_DECLARED_SHAPE(GetMacAddress),
    NUVAREL_DECLARED_SHAPE(GetOSName),
    NUVAREL_DECLARED_SHAPE(GetUserHomePath),
    NUVAREL_DECLARED_SHAPE(RegReadHKCU),
    NUVAREL_DECLARED_SHAPE(RegWriteHKCUInt),
    NUVAREL_DECLARED_SHAPE(RegWriteHKCUStr),
    NUVAREL_DECLARED_SHAPE(Hash),
    NUVAREL_DECLARED_SHAPE(HashFile),
    NUVAREL_DECLARED_SHAPE(SetProviderName),
    NUVAREL_DECLARED_SHAPE(CreatePKCS10),
    NUVAREL_DECLARED_SHAPE(CreatePKCS10Pair),
    NUVAREL_DECLARED_SHAPE(GetCsrForSign),
    NUVAREL_DECLARED_SHAPE(GetCsrForEncrypt),
    NUVAREL_DECLARED_SHAPE(AcceptPKCS7),
    NUVAREL_DECLARED_SHAPE(SetDefaultPfxFileName),
    NUVAREL_DECLARED_SHAPE(PresetPasswdLengthRange),
    NUVAREL_DECLARED_SHAPE(ChangePfxPasswd),
    NUVAREL_DECLARED_SHAPE(QueryPfxInfo),
    NUVAREL_DECLARED_SHAPE(ImportPfxToIE),
    NUVAREL_DECLARED_SHAPE(GetImportedPfxFilePath),
    NUVAREL_DECLARED_SHAPE(GetImportedPfxFileName),
    NUVAREL_DECLARED_SHAPE(ExportPfxFromIE),
    NUVAREL_DECLARED_SHAPE(ExportMobileFromPfx),
    NUVAREL_DECLARED_SHAPE(ExportMobileFromIE),
    NUVAREL_DECLARED_SHAPE(GetExportedPfxFilePath),
    NUVAREL_DECLARED_SHAPE(GetExportedPfxFileName),
    NUVAREL_DECLARED_SHAPE(SelectSigner),
    NUVAREL_DECLARED_SHAPE(GetSignerPfxFilePath),
    NUVAREL_DECLARED_SHAPE(GetSignerPfxFileName),
    NUVAREL_DECLARED_SHAPE(SignPkcs1),
    NUVAREL_DECLARED_SHAPE(SignPkcs7),
    NUVAREL_DECLARED_SHAPE(SelectSignerQRB),
    NUVAREL_DECLARED_SHAPE(GetCertB64),
    NUVAREL_DECLARED_SHAPE(GetCertSubject),
    NUVAREL_DECLARED_SHAPE(GetCertSubjectCN),
    NUVAREL_DECLARED_SHAPE(GetCertIssuer),
    NUVAREL_DECLARED_SHAPE(GetCertSerial),
    NUVAREL_DECLARED_SHAPE(GetCertNotBefore),
    NUVAREL_DECLARED_SHAPE(GetCertNotAfter),
    NUVAREL_DECLARED_SHAPE(GetCertFinger),
    NUVAREL_DECLARED_SHAPE(SymEncrypt),
    NUVAREL_DECLARED_SHAPE(SymDecrypt),
    NUVAREL_DECLARED_SHAPE(CertEncryptPkcs7),
    NUVAREL_DECLARED_SHAPE(CertDecryptPkcs7),
    NUVAREL_DECLARED_SHAPE(ChangePfxPasswdEx),
    NUVAREL_DECLARED_SHAPE(SelectSignerEx),
    NUVAREL_DECLARED_SHAPE(SelectSignerEx2),
    NUVAREL_DECLARED_SHAPE(GetPortEx),
    NUVAREL_DECLARED_SHAPE(DeleteIECert),
    NUVAREL_DECLARED_SHAPE(GetIECertFinger),
    NUVAREL_DECLARED_SHAPE(GetIECertNotAfter),
    NUVAREL_DECLARED_SHAPE(GetIECertNotBefore),
    NUVAREL_DECLARED_SHAPE(GetIECertIssuer),
    NUVAREL_DECLARED_SHAPE(GetIECertSubject),
    NUVAREL_DECLARED_SHAPE(GetIECertCommonName),
    NUVAREL_DECLARED_SHAPE(GetIECertSerial),
    NUVAREL_DECLARED_SHAPE(GetIECertCount),
    NUVAREL_DECLARED_SHAPE(GetCertKeyUsage),
    NUVAREL_DECLARED_SHAPE(RegReadHKLM),
};

// Rows for other libraries of the same kind; this one does not export them.
const std::set<std::string> kRowsWithoutExport = {"GetServerAuth", "VerifyServerResponse"};

// Checks both directions in one pass over the agent's table. The set starts with every declared
// name and loses a name when a row for it turns up, so what is left at the end are exports the
// agent has no row for.
TEST(CapiAgentTable, EveryRowHasTheShapeOfTheExportItCalls) {
  std::set<std::string> unmatched;
  for (const auto& [name, shape] : kDeclared) unmatched.insert(name);
  for (const auto& row : agent::kCapiFunctions) {
    const std::string name(row.name);
    const auto declared = kDeclared.find(name);
    if (declared == kDeclared.end()) {
      // A row without a declaration is accepted just for the two names in kRowsWithoutExport. The
      // loop must move on here either way, because declared is the end iterator and has no shape
      // to compare.
      EXPECT_TRUE(kRowsWithoutExport.count(name)) << name << " is not exported";
      continue;
    }
    // Shapes are compared as text, so a failure prints both readable forms. EXPECT rather than
    // ASSERT lets one run list every row that differs.
    EXPECT_EQ(nuvarel::test_support::shapeName(row.shape), declared->second) << name;
    // Erased even when the shapes differ, so a wrong row is reported once and not also as missing.
    // A second row of the same name would still have its shape compared, and erasing the name
    // again does nothing.
    unmatched.erase(name);
  }
  // The names left over are printed together, so several missing rows show up in one failure.
  EXPECT_TRUE(unmatched.empty()) << "exports without a row: " << ::testing::PrintToString(unmatched);
}

}  // namespace
