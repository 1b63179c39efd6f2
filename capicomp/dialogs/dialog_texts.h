#pragma once
// The words of the component's dialogs in one language: window titles, labels, buttons,
// column titles, range texts, chooser titles and filters, and the texts of the message boxes
// the dialogs show. One table per language; the build profile says which one a library shows.
// Texts are UTF-8.

#include "capicomp/state/build_profile.h"

namespace capicomp::dialogs {

// A message that shows a path or directory between two parts.
struct AroundPath {
  const char* before;
  const char* after;
};

struct DialogTexts {
  const char* ok;
  const char* cancel;
  const char* browse;
  const char* view;
  const char* passwordLabel;
  const char* pfxPathLabel;

  // 201
  const char* signConfirmTitle;
  const char* serialLabel;
  const char* commonNameLabel;
  const char* validFromLabel;
  const char* validToLabel;
  // 202
  const char* pfxFileTitle;
  // 203; the range text holds two %d, the minimum and the maximum
  const char* changePasswordTitle;
  const char* changePasswordRange;
  const char* oldPasswordLabel;
  const char* newPasswordLabel;
  const char* confirmNewPasswordLabel;
  // 204: Common Name, Serial, Notbefore, Notafter, Issuer
  const char* selectCertificateTitle;
  const char* certificateColumns[5];
  // 205
  const char* pfxPasswordTitle;
  // 206
  const char* exportTitle;
  const char* exportRange;
  const char* confirmPasswordLabel;
  // 207; its label does not follow the range
  const char* mobileTitle;
  const char* mobilePasswordLabel;
  // 208, the confirmation before each use of a user-protected key: the question for each use
  // and the labels of its certificate fields; its buttons are OK and Cancel.
  const char* protectedKeyTitle;
  const char* signWithKeyQuestion;
  const char* decryptWithKeyQuestion;
  const char* exportKeyQuestion;
  const char* protectedKeyCommonNameLabel;
  const char* protectedKeySerialLabel;
  const char* protectedKeyValidToLabel;

  // The file and folder choosers.
  const char* pfxFilter;
  const char* selectPfxFileTitle;  // 203
  const char* pfxFilePathTitle;    // 202, 207
  const char* pfxFolderTitle;      // 206

  // Message boxes; `unspecified` stands for an empty path.
  const char* errorTitle;
  const char* unspecified;
  AroundPath pfxFileMissing;         // 202
  AroundPath pfxFileNotPresent;      // 203
  AroundPath mobilePfxFileMissing;   // 207
  const char* inconsistentPassword;  // 206
  AroundPath unusableDirectory;      // 206

  // The certificate window of 204's "View": its title, its two columns and the names of the
  // fields (version, serial number, signature algorithm, issuer, valid from, valid to,
  // subject, public key, key usage, thumbprint), and the key usages from bit 0x80 down.
  const char* certificateWindowTitle;
  const char* fieldColumns[2];
  const char* fieldNames[10];
  const char* keyUsages[8];
};

const DialogTexts& dialogTexts(InterfaceLanguage language);

}  // namespace capicomp::dialogs
