#include "capicomp/dialogs/protected_key_dialog.h"

#include <string>

#include "capicomp/dialogs/dialog_support.h"
#include "platform/store/status.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
using ui::ControlKind;

enum TextId {
  kTitle,
  kSignQuestion,
  kDecryptQuestion,
  kExportQuestion,
  kCommonNameLabel,
  kSerialLabel,
  kValidToLabel,
  kOkCaption,
  kCancelCaption,
};

struct DialogText {
  TextId id;
  const char* english;
  const char* traditional;
};

constexpr DialogText kTexts[] = {
    {kTitle, "Protected private key", "受保護的私密金鑰"},
    {kSignQuestion, "A page asks to sign with the protected private key of this certificate.",
     "網頁要求使用此憑證受保護的私密金鑰進行簽章。"},
    {kDecryptQuestion, "A page asks to decrypt with the protected private key of this certificate.",
     "網頁要求使用此憑證受保護的私密金鑰進行解密。"},
    {kExportQuestion, "A page asks to export the protected private key of this certificate.",
     "網頁要求匯出此憑證受保護的私密金鑰。"},
    {kCommonNameLabel, "Common name :", "通用名稱 :"},
    {kSerialLabel, "Serial :", "序號 :"},
    {kValidToLabel, "Valid to :", "有效期限 :"},
    {kOkCaption, "OK", "確定"},
    {kCancelCaption, "Cancel", "取消"},
};

std::string textOf(TextId id, InterfaceLanguage language) {
  for (const auto& row : kTexts) {
    if (row.id == id) return language == InterfaceLanguage::english ? row.english : row.traditional;
  }
  return {};
}

TextId questionOf(KeyUse use) {
  switch (use) {
    case KeyUse::sign:
      return kSignQuestion;
    case KeyUse::decrypt:
      return kDecryptQuestion;
    case KeyUse::exportKey:
      break;
  }
  return kExportQuestion;
}

class ProtectedKeyDialog final : public ui::FormBehaviour {
 public:
  void edited(ui::Form&, int) override {}
  bool pressed(ui::Form&, int id) override { return id == kOk || id == kCancel; }
};

}  // namespace

Answer confirmKeyUse(KeyUse use, const CertInfo& certificate, InterfaceLanguage language) {
  ui::Form form{kProtectedKeyDialog, textOf(kTitle, language), {}};
  ui::Control question;
  question.id = kProtectedKeyQuestion;
  question.kind = ControlKind::label;
  question.caption = textOf(questionOf(use), language);
  form.controls.push_back(std::move(question));
  form.controls.push_back(readOnlyField(kProtectedKeyCommonName, ControlKind::text,
                                        textOf(kCommonNameLabel, language),
                                        certificate.subjectCN()));
  form.controls.push_back(readOnlyField(kProtectedKeySerial, ControlKind::text,
                                        textOf(kSerialLabel, language), certificate.serial()));
  form.controls.push_back(readOnlyField(kProtectedKeyValidTo, ControlKind::text,
                                        textOf(kValidToLabel, language),
                                        certificate.notAfter(DateForm::kCompact)));
  form.controls.push_back(button(kOk, textOf(kOkCaption, language)));
  form.controls.push_back(button(kCancel, textOf(kCancelCaption, language)));
  ProtectedKeyDialog dialog;
  return runDialog(form, dialog);
}

Answer confirmProtectedKeyUse(const platform::KeyContainer& container, std::uint32_t keySpec,
                              KeyUse use, const CertInfo& certificate, InterfaceLanguage language) {
  std::optional<platform::KeyInfo> info;
  try {
    info = container.keyInfo(keySpec);
  } catch (const platform::PlatformError&) {
  }
  if (!info || (info->flags & platform::CRYPT_USER_PROTECTED) == 0) return Answer::ok;
  return confirmKeyUse(use, certificate, language);
}

}  // namespace capicomp::dialogs
