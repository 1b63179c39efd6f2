/*
 * Holds the dialogs' words as one constant table per language and hands out the table for a
 * language. The tables contain pointers to string literals and live as long as the program, so a
 * dialog can keep a reference to its table instead of copying texts. The initialisers name the
 * members in the order of their declaration, as C++ requires. A member left out of a table still
 * compiles but becomes a null pointer, which must not be turned into a std::string, so a new text
 * has to be added to both tables.
 */
#include "capicomp/dialogs/dialog_texts.h"

namespace capicomp::dialogs {
namespace {

// Several texts are tied to code by form or position. The two range texts are printf formats for
// rangeLabel and need exactly two %d, minimum first. Message pairs are joined around a path
// without added spaces, so "PFX file (" and ") : not exist" carry their own. The filter alternates
// descriptions and patterns between bars. The arrays are read by index: certificateColumns follows
// the cells of a list row, fieldNames the values of the certificate window, and keyUsages the bits
// from 0x80 down. Too few entries would compile and leave null pointers at the end.
constexpr DialogTexts kEnglish{
    .ok = "OK",
    .cancel = "Cancel",
    .browse = "Browse",
    .view = "View",
    .passwordLabel = "Password :",
    .pfxPathLabel = "PFX file path :",
    .signConfirmTitle = "Sign with this certificate",
    .serialLabel = "Serial :",
    .commonNameLabel = "Common name :",
    .validFromLabel = "Valid from :",
    .validToLabel = "Valid to :",
    .pfxFileTitle = "Certificate file information",
    .changePasswordTitle = "Change PFX file password",
    .changePasswordRange = "Please enter PFX password( %d～%d chars)",
    .oldPasswordLabel = "Old password :",
    .newPasswordLabel = "New password :",
    .confirmNewPasswordLabel = "Confirm new password :",
    .selectCertificateTitle = "Select one for signing",
    .certificateColumns = {"Common Name", "Serial", "Notbefore", "Notafter", "Issuer"},
    .pfxPasswordTitle = "Enter PFX File Password",
    .exportTitle = "Enter PFX File information",
    .exportRange = "Please enter PFX password(%d～%d chars)",
    .confirmPasswordLabel = "Confirm password :",
    .mobileTitle = "Enter PFX File information",
    .mobilePasswordLabel = "Please enter PFX password :\nalphanumeric 6 ~ 10 chars",
    .protectedKeyTitle = "Protected private key",
    .signWithKeyQuestion =
        "A page asks to sign with the protected private key of this certificate.",
    .decryptWithKeyQuestion =
        "A page asks to decrypt with the protected private key of this certificate.",
    .exportKeyQuestion = "A page asks to export the protected private key of this certificate.",
    .protectedKeyCommonNameLabel = "Common name :",
    .protectedKeySerialLabel = "Serial :",
    .protectedKeyValidToLabel = "Valid to :",
    .pfxFilter = "PFX Files (*.pfx;*.p12)|*.pfx; *.p12|All Files (*.*)|*.*||",
    .selectPfxFileTitle = "Select PFX file",
    .pfxFilePathTitle = "PFX file path",
    .pfxFolderTitle = "PFX file path :",
    .errorTitle = "Error",
    .unspecified = "unspecified",
    .pfxFileMissing = {"PFX file (", ") : not exist"},
    .pfxFileNotPresent = {"PFX file(", ") : not present"},
    .mobilePfxFileMissing = {"PFX file(", ") : not exist"},
    .inconsistentPassword = "Inconsistent password",
    .unusableDirectory = {"File path (", ") : Wrong path or no permission"},
    .certificateWindowTitle = "Certificate infomation",
    .fieldColumns = {"Field", "Value"},
    .fieldNames = {"Version", "Serial number", "Signature algorithm", "Issuer", "Valid from",
                   "Valid to", "Subject", "Public key", "Key usage", "Thumbprint (SHA-1)"},
    .keyUsages = {"Digital Signature", "Non-Repudiation", "Key Encipherment", "Data Encipherment",
                  "Key Agreement", "Certificate Signing", "CRL Signing", "Encipher Only"},
};

// The older build's words, as Taiwanese software writes them: 憑證 for certificate, 簽章 for
// signing, 瀏覽 and 檢視 on the buttons, full-width colons and parentheses in labels and
// messages, and the same full-width tilde between the range's numbers. The protected key's
// confirmation alone writes its labels with an ASCII colon after a space.
constexpr DialogTexts kTraditionalChinese{
    .ok = "確定",
    .cancel = "取消",
    .browse = "瀏覽...",
    .view = "檢視",
    .passwordLabel = "密碼：",
    .pfxPathLabel = "PFX 檔案路徑：",
    .signConfirmTitle = "使用此憑證簽章",
    .serialLabel = "序號：",
    .commonNameLabel = "通用名稱：",
    .validFromLabel = "生效日期：",
    .validToLabel = "到期日期：",
    .pfxFileTitle = "憑證檔案資訊",
    .changePasswordTitle = "變更 PFX 檔案密碼",
    .changePasswordRange = "請輸入 PFX 密碼（%d～%d 個字元）",
    .oldPasswordLabel = "舊密碼：",
    .newPasswordLabel = "新密碼：",
    .confirmNewPasswordLabel = "確認新密碼：",
    .selectCertificateTitle = "請選擇簽章憑證",
    .certificateColumns = {"通用名稱", "序號", "生效日期", "到期日期", "簽發者"},
    .pfxPasswordTitle = "輸入 PFX 檔案密碼",
    .exportTitle = "輸入 PFX 檔案資訊",
    .exportRange = "請輸入 PFX 密碼（%d～%d 個字元）",
    .confirmPasswordLabel = "確認密碼：",
    .mobileTitle = "輸入 PFX 檔案資訊",
    .mobilePasswordLabel = "請輸入 PFX 密碼：\n英數字 6～10 個字元",
    .protectedKeyTitle = "受保護的私密金鑰",
    .signWithKeyQuestion = "網頁要求使用此憑證受保護的私密金鑰進行簽章。",
    .decryptWithKeyQuestion = "網頁要求使用此憑證受保護的私密金鑰進行解密。",
    .exportKeyQuestion = "網頁要求匯出此憑證受保護的私密金鑰。",
    .protectedKeyCommonNameLabel = "通用名稱 :",
    .protectedKeySerialLabel = "序號 :",
    .protectedKeyValidToLabel = "有效期限 :",
    .pfxFilter = "PFX 檔案 (*.pfx;*.p12)|*.pfx; *.p12|所有檔案 (*.*)|*.*||",
    .selectPfxFileTitle = "選擇 PFX 檔案",
    .pfxFilePathTitle = "PFX 檔案路徑",
    .pfxFolderTitle = "PFX 檔案路徑：",
    .errorTitle = "錯誤",
    .unspecified = "未指定",
    .pfxFileMissing = {"PFX 檔案（", "）不存在"},
    .pfxFileNotPresent = {"PFX 檔案（", "）不存在"},
    .mobilePfxFileMissing = {"PFX 檔案（", "）不存在"},
    .inconsistentPassword = "密碼與確認密碼不一致",
    .unusableDirectory = {"檔案路徑（", "）錯誤或沒有寫入權限"},
    .certificateWindowTitle = "憑證資訊",
    .fieldColumns = {"欄位", "值"},
    .fieldNames = {"版本", "序號", "簽章演算法", "簽發者", "生效日期", "到期日期", "主體",
                   "公開金鑰", "金鑰使用方法", "SHA-1 指紋"},
    .keyUsages = {"數位簽章", "不可否認性", "金鑰加密", "資料加密", "金鑰協議", "憑證簽章",
                  "CRL 簽章", "只有加密"},
};

}  // namespace

// The returned reference stays valid for the whole run, and the PFX dialogs rely on this by
// keeping it as a member. Callers look the table up from the language they are given, so two
// dialogs in different languages do not affect each other.
const DialogTexts& dialogTexts(InterfaceLanguage language) {
  // Each language other than traditional Chinese gets the English table, so a value added to
  // InterfaceLanguage would show English words until it is given a table and a case here.
  return language == InterfaceLanguage::traditionalChinese ? kTraditionalChinese : kEnglish;
}

}  // namespace capicomp::dialogs
