#pragma once
// The certificate component's seven dialogs (resources 201 to 207): what each is handed, what
// it hands back, and the rules of its controls. They are shown with the process's current user
// interface (platform/ui/current_user_interface.h): GTK on a desktop, nothing without a
// display, and whatever a test injects with UserInterfaceOverride (a ScriptedUserInterface
// whose form scripts find the controls below by number).
//
// How an operation uses one:
//
//   dialogs::PfxFileValues values{component.signerCertFilePath, fileName, password};
//   const auto answer = dialogs::askPfxFile(component.profile.dialogLanguage, values,
//                                           {component.passwdMinLength,
//                                           component.passwdMaxLength});
//   if (answer != dialogs::Answer::ok) return setResult(component, dialogs::resultOf(answer));
//   // values now hold what the person confirmed
//
// Every dialog answers ok, cancelled, or unavailable when it cannot be created (no display):
// resultOf() turns that into the operation's result, 0, 5070 (kUserCancelled) or 5002
// (kMemoryAllocation). The PFX dialogs change their values in place: on ok to what the person
// entered, on Cancel to the emptied values listed per dialog, and never when unavailable.
// Every dialog speaks the language it is given (the build profile's), its message boxes too.
// Texts are UTF-8; paths use "/".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "capicomp/state/build_profile.h"
#include "capicomp/stores/cert_info.h"
#include "platform/store/certificate_store.h"
#include "platform/ui/form.h"

namespace capicomp::dialogs {

enum class Answer { ok, cancelled, unavailable };

// 0 for ok, 5070 for cancelled, 5002 for unavailable.
std::int32_t resultOf(Answer answer);

// Resource numbers, which are also the forms' ids for scripts.
inline constexpr int kSignConfirmDialog = 201;
inline constexpr int kPfxFileDialog = 202;
inline constexpr int kChangePasswordDialog = 203;
inline constexpr int kSelectCertificateDialog = 204;
inline constexpr int kPfxPasswordDialog = 205;
inline constexpr int kPfxExportDialog = 206;
inline constexpr int kMobilePfxDialog = 207;

// Control numbers (the same number means a different control in different dialogs).
inline constexpr int kOk = platform::ui::kOkButton;          // 1
inline constexpr int kCancel = platform::ui::kCancelButton;  // 2
inline constexpr int kControl301 = 301;  // 201 content, 202/203/206/207 "Browse", 204 list
inline constexpr int kControl302 = 302;  // 201 serial, 202/203/207 path, 206 target, 204 "View"
inline constexpr int kControl303 = 303;  // 201 common name, 202/205/207 password, 203 old, 206
inline constexpr int kControl304 = 304;  // 201 valid from, 203 new password, 206 confirmation
inline constexpr int kControl305 = 305;  // 201 valid to, 203 confirmation
inline constexpr int kControl306 = 306;  // 203/206 range label

// The password range handed to a PFX dialog, normalised on the way in: swapped when the
// minimum is larger, a minimum of 0 or less becomes 0, a maximum of 0 or less becomes 16.
struct PasswordRange {
  std::int32_t min = 0;
  std::int32_t max = 16;
};
PasswordRange normaliseRange(PasswordRange range);

// The directory and file name of a full path, at its last "/": "/x/a.pfx" gives "/x" and
// "a.pfx", "/a.pfx" gives "/" and "a.pfx", and a text without "/" is a file name alone.
struct SplitPath {
  std::string directory;
  std::string fileName;
};
SplitPath splitPfxPath(std::string_view path);

// Values of dialogs 202, 206 and 207. An empty file name is shown as "*.pfx". The password is
// wiped when the values go.
struct PfxFileValues {
  std::string directory;
  std::string fileName;
  std::string password;
  ~PfxFileValues();
};

// Values of dialog 203; the passwords are wiped when the values go.
struct PasswordChangeValues {
  std::string directory;
  std::string fileName;
  std::string oldPassword;
  std::string newPassword;
  std::string confirmation;
  ~PasswordChangeValues();
};

// 201 "Sign with this certificate": the content to be signed and the signer's serial, common
// name and compact validity dates. OK lets the signing go on.
Answer confirmSigning(InterfaceLanguage language, std::string_view content, const CertInfo& signer);

// 202 "Certificate file information": a PFX file that exists and its password. Cancel empties
// the directory and the password.
Answer askPfxFile(InterfaceLanguage language, PfxFileValues& values, PasswordRange range);

// 203 "Change PFX file password": an existing PFX file, its old password and a new one twice
// (the caller compares new and confirmation). Cancel empties every value.
Answer askPasswordChange(InterfaceLanguage language, PasswordChangeValues& values,
                         PasswordRange range);

// 204 "Select one for signing": one row per certificate, the first selected, "View" showing
// the selected one in a certificate window. On ok, index is the selected row (0 when none).
struct CertificateChoice {
  Answer answer = Answer::unavailable;
  std::size_t index = 0;
};
CertificateChoice chooseCertificate(InterfaceLanguage language,
                                    std::span<const CertInfo> certificates);
// 204 over certificates a store search kept.
CertificateChoice chooseStoredCertificate(InterfaceLanguage language,
                                          std::span<const platform::StoredCertificate> kept);

// 205 "Enter PFX File Password": any password, the empty one included. Cancel gives the empty
// text.
Answer askPfxPassword(InterfaceLanguage language, std::string& password);

// 206 "Enter PFX File information" for an export: a directory where a file can be written, the
// file name, and the password entered twice alike. Cancel empties the directory and password.
Answer askPfxExportTarget(InterfaceLanguage language, PfxFileValues& values, PasswordRange range);

// 207 "Enter PFX File information" for a mobile export: an existing PFX file and its password.
// Cancel empties the directory and the password.
Answer askMobilePfxFile(InterfaceLanguage language, PfxFileValues& values, PasswordRange range);

// The certificate window of "View": the certificate's fields as a list of name and value.
// Unavailable when it cannot be created; nothing else to answer.
Answer showCertificate(InterfaceLanguage language, const CertInfo& certificate);

}  // namespace capicomp::dialogs
