/*
 * Asks the user to confirm one use of a private key. confirmProtectedKeyUse looks at the key's
 * flags and goes on to confirmKeyUse only when the protection bit is set. confirmKeyUse builds a
 * new form from the language's texts and the certificate's fields, and hands back what runDialog
 * answers. No answer is remembered here, so each call for a protected key asks again.
 */
#include "capicomp/dialogs/protected_key_dialog.h"

#include <optional>
#include <utility>

#include "capicomp/dialogs/dialog_support.h"
#include "capicomp/dialogs/dialog_texts.h"
#include "platform/store/status.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
using ui::ControlKind;

// Export leaves the switch for the final return, so a value outside the enum also gets the export
// question and no path ends without a text.
const char* questionOf(KeyUse use, const DialogTexts& texts) {
  switch (use) {
    case KeyUse::sign:
      return texts.signWithKeyQuestion;
    case KeyUse::decrypt:
      return texts.decryptWithKeyQuestion;
    case KeyUse::exportKey:
      break;
  }
  return texts.exportKeyQuestion;
}

class ProtectedKeyDialog final : public ui::FormBehaviour {
 public:
  void edited(ui::Form&, int) override {}
  // Accepts both buttons alike and stores nothing; the choice reaches the caller through
  // runDialog's result.
  bool pressed(ui::Form&, int id) override { return id == kOk || id == kCancel; }
};

}  // namespace

Answer confirmKeyUse(KeyUse use, const CertInfo& certificate, InterfaceLanguage language) {
  const DialogTexts& texts = dialogTexts(language);
  ui::Form form{kProtectedKeyDialog, texts.protectedKeyTitle, {}};
  ui::Control question;
  question.id = kProtectedKeyQuestion;
  question.kind = ControlKind::label;
  question.caption = questionOf(use, texts);
  form.controls.push_back(std::move(question));
  form.controls.push_back(readOnlyField(kProtectedKeyCommonName, ControlKind::text,
                                        texts.protectedKeyCommonNameLabel,
                                        certificate.subjectCN()));
  form.controls.push_back(readOnlyField(kProtectedKeySerial, ControlKind::text,
                                        texts.protectedKeySerialLabel, certificate.serial()));
  form.controls.push_back(readOnlyField(kProtectedKeyValidTo, ControlKind::text,
                                        texts.protectedKeyValidToLabel,
                                        certificate.notAfter(DateForm::kCompact)));
  form.controls.push_back(button(kOk, texts.ok));
  form.controls.push_back(button(kCancel, texts.cancel));
  ProtectedKeyDialog dialog;
  return runDialog(form, dialog);
}

Answer confirmProtectedKeyUse(const platform::KeyContainer& container, std::uint32_t keySpec,
                              KeyUse use, const CertInfo& certificate, InterfaceLanguage language) {
  // Stays empty when keyInfo throws PlatformError; other exceptions pass to the caller.
  std::optional<platform::KeyInfo> info;
  try {
    info = container.keyInfo(keySpec);
  } catch (const platform::PlatformError&) {
  }
  // The empty case must be tested first, before info is dereferenced. Flags 0x3 & 0x2 give 2, so
  // the user is asked; 0x1 & 0x2 give 0, so the answer is ok.
  if (!info || (info->flags & platform::CRYPT_USER_PROTECTED) == 0) return Answer::ok;
  return confirmKeyUse(use, certificate, language);
}

}  // namespace capicomp::dialogs
