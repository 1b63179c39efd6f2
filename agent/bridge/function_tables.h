#pragma once
// The functions a web page may call in each kind of component library, with the shape each
// export has and where a call of it may run. Names are matched exactly, letter case included.

#include <array>
#include <string_view>

#include "agent/bridge/call_shape.h"

namespace agent {

// A getter answers from what the component holds in memory: it opens no file, store, card or
// module, shows no dialog and waits for nothing, so the loop may call it in place while its
// session is idle. Every other function runs on the session's thread.
enum class CallSite { SessionThread, Getter };

struct FunctionRow {
  std::string_view name;
  CallShape shape;
  CallSite site = CallSite::SessionThread;
};

// The token component (48 functions).
inline constexpr std::array<FunctionRow, 48> kPkcs11Functions = {{
    {"GetErrorCode", CallShape::None_Number, CallSite::Getter},
    {"GetCardType", CallShape::None_Number, CallSite::Getter},
    {"GetCardStatus", CallShape::None_Number},
    {"Logout", CallShape::None_Number},
    {"GetErrorMsg", CallShape::None_Text, CallSite::Getter},
    {"GetDLLVersion", CallShape::None_Text, CallSite::Getter},
    {"GetHiCertType", CallShape::None_Text, CallSite::Getter},
    {"GetHiCertTailCitizenID", CallShape::None_Text, CallSite::Getter},
    {"GetHiCertUniformOrganizationID", CallShape::None_Text, CallSite::Getter},
    {"GetCardPriSec", CallShape::None_Text, CallSite::Getter},
    {"GetGPKICardNo", CallShape::None_Text},
    {"getGPKIUserData", CallShape::None_Text, CallSite::Getter},
    {"GetHashedData", CallShape::None_Text, CallSite::Getter},
    {"GetPKCS7Data", CallShape::None_Text, CallSite::Getter},
    {"GetPKCS1Data", CallShape::None_Text, CallSite::Getter},
    {"GetVerifiedContent", CallShape::None_Text, CallSite::Getter},
    {"GetVerifiedCertB64", CallShape::None_Text, CallSite::Getter},
    {"GetVerifiedCertSerial", CallShape::None_Text, CallSite::Getter},
    {"GetVerifiedCertSubject", CallShape::None_Text, CallSite::Getter},
    {"GetVerifiedCertIssuer", CallShape::None_Text, CallSite::Getter},
    {"GetVerifiedCertNotBefore", CallShape::None_Text, CallSite::Getter},
    {"GetVerifiedCertNotAfter", CallShape::None_Text, CallSite::Getter},
    {"GetCertFinger", CallShape::None_Text, CallSite::Getter},
    {"GetSelectedCertB64", CallShape::None_Text, CallSite::Getter},
    {"GetSelectedCertSerial", CallShape::None_Text, CallSite::Getter},
    {"GetSelectedCertSubject", CallShape::None_Text, CallSite::Getter},
    {"GetSelectedCertIssuer", CallShape::None_Text, CallSite::Getter},
    {"GetSelectedCertNotBefore", CallShape::None_Text, CallSite::Getter},
    {"GetSelectedCertNotAfter", CallShape::None_Text, CallSite::Getter},
    {"GetCertEncryptedData", CallShape::None_Text, CallSite::Getter},
    {"GetSymEncryptedData", CallShape::None_Text, CallSite::Getter},
    {"GetSymDecryptedData", CallShape::None_Text, CallSite::Getter},
    {"GetServerAuth", CallShape::None_Text, CallSite::Getter},
    {"SetTokenType", CallShape::N_Number},
    {"SelectCert", CallShape::N_Number},
    {"SignPKCS7", CallShape::T_Number},
    {"SignPKCS7ByFile", CallShape::T_Number},
    {"SignPKCS7ByBigFile", CallShape::T_Number},
    {"SignPKCS1", CallShape::T_Number},
    {"VerifyPKCS7", CallShape::T_Number},
    {"VerifyServerResponse", CallShape::T_Number},
    {"Login", CallShape::TT_Number},
    {"readGPKIUserData", CallShape::TT_Number},
    {"CertEncrypt", CallShape::TT_Number},
    {"SymEncrypt", CallShape::TT_Number},
    {"SymDecrypt", CallShape::TT_Number},
    {"Hash", CallShape::TN_Number},
    {"HashFile", CallShape::TN_Number},
}};

// The certificate component (66 functions).
inline constexpr std::array<FunctionRow, 66> kCapiFunctions = {{
    {"GetErrorCode", CallShape::None_Number, CallSite::Getter},
    {"GetCapiErrorCode", CallShape::None_Number, CallSite::Getter},
    {"GetPortEx", CallShape::None_Number},
    {"GetCertKeyUsage", CallShape::None_Number, CallSite::Getter},
    {"GetIECertCount", CallShape::None_Number},
    {"GetDllVersion", CallShape::None_Text, CallSite::Getter},
    {"GetErrorMsg", CallShape::None_Text, CallSite::Getter},
    {"GetCapiErrorMsg", CallShape::None_Text, CallSite::Getter},
    {"GetOSName", CallShape::None_Text},
    {"GetMacAddress", CallShape::None_Text},
    {"GetUserHomePath", CallShape::None_Text},
    {"GetCsrForSign", CallShape::None_Text, CallSite::Getter},
    {"GetCsrForEncrypt", CallShape::None_Text, CallSite::Getter},
    {"GetImportedPfxFilePath", CallShape::None_Text, CallSite::Getter},
    {"GetImportedPfxFileName", CallShape::None_Text, CallSite::Getter},
    {"GetExportedPfxFilePath", CallShape::None_Text, CallSite::Getter},
    {"GetExportedPfxFileName", CallShape::None_Text, CallSite::Getter},
    {"GetSignerPfxFilePath", CallShape::None_Text, CallSite::Getter},
    {"GetSignerPfxFileName", CallShape::None_Text, CallSite::Getter},
    {"GetCertB64", CallShape::None_Text, CallSite::Getter},
    {"GetCertSubject", CallShape::None_Text, CallSite::Getter},
    {"GetCertSubjectCN", CallShape::None_Text, CallSite::Getter},
    {"GetCertIssuer", CallShape::None_Text, CallSite::Getter},
    {"GetCertSerial", CallShape::None_Text, CallSite::Getter},
    {"GetCertNotBefore", CallShape::None_Text, CallSite::Getter},
    {"GetCertNotAfter", CallShape::None_Text, CallSite::Getter},
    {"GetCertFinger", CallShape::None_Text, CallSite::Getter},
    {"GetServerAuth", CallShape::None_Text, CallSite::Getter},
    {"DeleteIECert", CallShape::N_Number},
    {"GetIECertFinger", CallShape::N_Text},
    {"GetIECertNotAfter", CallShape::N_Text},
    {"GetIECertNotBefore", CallShape::N_Text},
    {"GetIECertIssuer", CallShape::N_Text},
    {"GetIECertSubject", CallShape::N_Text},
    {"GetIECertCommonName", CallShape::N_Text},
    {"GetIECertSerial", CallShape::N_Text},
    {"SetProviderName", CallShape::T_Number},
    {"AcceptPKCS7", CallShape::T_Number},
    {"SetDefaultPfxFileName", CallShape::T_Number},
    {"VerifyServerResponse", CallShape::T_Number},
    {"RegReadHKCU", CallShape::T_Text},
    {"RegReadHKLM", CallShape::T_Text},
    {"RegWriteHKCUStr", CallShape::TT_Number},
    {"RegWriteHKCUInt", CallShape::TN_Number},
    {"SelectSignerQRB", CallShape::TN_Number},
    {"Hash", CallShape::TN_Text},
    {"HashFile", CallShape::TN_Text},
    {"SignPkcs1", CallShape::TN_Text},
    {"SignPkcs7", CallShape::TN_Text},
    {"CertDecryptPkcs7", CallShape::TN_Text},
    {"PresetPasswdLengthRange", CallShape::NN_Number},
    {"CreatePKCS10Pair", CallShape::TNN_Number},
    {"SelectSigner", CallShape::TNN_Number},
    {"CreatePKCS10", CallShape::TNN_Text},
    {"ExportMobileFromIE", CallShape::TTNN_Text},
    {"SymEncrypt", CallShape::TTNN_Text},
    {"SymDecrypt", CallShape::TTNN_Text},
    {"CertEncryptPkcs7", CallShape::TTNN_Text},
    {"ImportPfxToIE", CallShape::TTTNN_Number},
    {"QueryPfxInfo", CallShape::TTTNN_Number},
    {"ExportPfxFromIE", CallShape::TTTNN_Number},
    {"ExportMobileFromPfx", CallShape::TTTNN_Text},
    {"ChangePfxPasswd", CallShape::TTTTN_Number},
    {"ChangePfxPasswdEx", CallShape::TTTTNN_Number},
    {"SelectSignerEx", CallShape::TTTTTNN_Number},
    {"SelectSignerEx2", CallShape::TTTNTNN_Number},
}};

// Chip-card libraries (21 functions).
inline constexpr std::array<FunctionRow, 21> kCardLibraryFunctions = {{
    {"ReadSN", CallShape::None_Number},
    {"Read1001", CallShape::None_Number},
    {"ReadCardNo", CallShape::None_Number},
    {"VerifyANPin", CallShape::None_Number},
    {"GenRandom", CallShape::None_Number},
    {"TermAuth", CallShape::None_Number},
    {"UnlockANPin", CallShape::None_Number},
    {"ResetANPIN", CallShape::None_Number},
    {"ConnectCard", CallShape::None_Number},
    {"DisConnectCard", CallShape::None_Number},
    {"GetCardType", CallShape::None_Number},
    {"ClearCard", CallShape::None_Number},
    {"VerifyPin", CallShape::T_Number},
    {"GenerateTAC", CallShape::T_Number},
    {"GetSN", CallShape::None_Text},
    {"Get1001", CallShape::None_Text},
    {"GetRand", CallShape::None_Text},
    {"GetTAC", CallShape::None_Text},
    {"GetCardNo", CallShape::None_Text},
    {"GetErrorMsg", CallShape::None_Text},
    {"GetAtmDllVersion", CallShape::None_Text},
}};

}  // namespace agent
