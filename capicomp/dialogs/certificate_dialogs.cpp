// The dialogs that show certificates: 201 (confirm signing), 204 (choose one) and the
// certificate window that 204's "View" opens.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <iterator>
#include <string>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/dialog_support.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
using ui::ControlKind;

// The certificate window's form id, kept apart from the resource numbers 201 to 207.
constexpr int kCertificateWindow = 0;

// Falls back to the full name when there is no common name, so that the certificate can still be
// recognised in its row.
std::string orWhole(std::string commonName, const std::string& name) {
  return commonName.empty() ? name : commonName;
}

// Gives the type and size of the key, in the form "RSA (2048 Bits)". The key pointer is borrowed
// from the certificate and must not be freed here.
std::string publicKeyText(X509* certificate) {
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  // OpenSSL returns null when the certificate's key cannot be decoded; the field's value is then
  // left blank.
  if (!key) return {};
  const int bits = EVP_PKEY_get_bits(key);
  const char* name = EVP_PKEY_get0_type_name(key);
  return std::string(name ? name : "?") + " (" + std::to_string(bits) + " Bits)";
}

// The names of the usages set in `usage`, from bit 0x80 down.
std::string keyUsageText(const DialogTexts& texts, std::uint8_t usage) {
  std::string text;
  // Bit i counts from the top, matching the order of keyUsages: 0xC0 has the bits for i = 0 and i
  // = 1, so the English text is "Digital Signature, Non-Repudiation".
  for (int i = 0; i < 8; ++i) {
    if (!(usage & (0x80 >> i))) continue;
    if (!text.empty()) text += ", ";
    text += texts.keyUsages[i];
  }
  return text;
}

// A read-only window without state of its own, which is why form() is static. It has just an OK
// button, though pressed() accepts the Cancel id as well.
class CertificateWindow final : public ui::FormBehaviour {
 public:
  static ui::Form form(const DialogTexts& texts, const CertInfo& certificate) {
    ui::Form form{kCertificateWindow, texts.certificateWindowTitle, {}};
    ui::Control fields;
    fields.id = kControl301;
    fields.kind = ControlKind::list;
    fields.columns = {{texts.fieldColumns[0], 150}, {texts.fieldColumns[1], 420}};
    // This pointer may be null. The version, signature algorithm and public key, which are read
    // from it directly, are then shown as empty texts.
    X509* x509 = certificate.certificate();
    const int signatureNid = x509 ? X509_get_signature_nid(x509) : NID_undef;
    // The order must follow DialogTexts::fieldNames, because the loop below pairs names and values
    // by position. X.509 stores the version counted from zero, so a stored 2 is shown as "V3".
    const std::string values[] = {
        x509 ? "V" + std::to_string(X509_get_version(x509) + 1) : "",
        certificate.serial(),
        signatureNid == NID_undef ? "" : OBJ_nid2ln(signatureNid),
        certificate.issuer(),
        certificate.notBefore(DateForm::kFull),
        certificate.notAfter(DateForm::kFull),
        certificate.subject(),
        x509 ? publicKeyText(x509) : "",
        keyUsageText(texts, certificate.keyUsage()),
        certificate.thumbprint(),
    };
    // Catches a field added on one side alone. It compares the counts, not the order.
    static_assert(std::size(values) == std::size(DialogTexts{}.fieldNames));
    for (std::size_t i = 0; i < std::size(values); ++i) {
      fields.rows.push_back({texts.fieldNames[i], values[i]});
    }
    form.controls.push_back(std::move(fields));
    form.controls.push_back(button(kOk, texts.ok));
    return form;
  }
  void edited(ui::Form&, int) override {}
  bool pressed(ui::Form&, int id) override { return id == kOk || id == kCancel; }
};

// Shows what is to be signed and by whom, all in read-only controls. Nothing is carried back but
// the button that closed the form, which runDialog turns into the answer.
class SignConfirmDialog final : public ui::FormBehaviour {
 public:
  static ui::Form form(const DialogTexts& texts, std::string_view content, const CertInfo& signer) {
    ui::Form form{kSignConfirmDialog, texts.signConfirmTitle, {}};
    form.controls.push_back(
        readOnlyField(kControl301, ControlKind::multiLineText, "", std::string(content)));
    form.controls.push_back(
        readOnlyField(kControl302, ControlKind::text, texts.serialLabel, signer.serial()));
    form.controls.push_back(
        readOnlyField(kControl303, ControlKind::text, texts.commonNameLabel, signer.subjectCN()));
    form.controls.push_back(readOnlyField(kControl304, ControlKind::text, texts.validFromLabel,
                                          signer.notBefore(DateForm::kCompact)));
    form.controls.push_back(readOnlyField(kControl305, ControlKind::text, texts.validToLabel,
                                          signer.notAfter(DateForm::kCompact)));
    addOkCancel(form, texts);
    return form;
  }
  void edited(ui::Form&, int) override {}
  bool pressed(ui::Form&, int id) override { return id == kOk || id == kCancel; }
};

// Lists the certificates in the order of the span, so a row number is also an index into it. The
// span is not a copy: the caller's certificates must stay alive until the dialog has closed.
class SelectCertificateDialog final : public ui::FormBehaviour {
 public:
  SelectCertificateDialog(InterfaceLanguage language, std::span<const CertInfo> certificates)
      : language_(language), certificates_(certificates) {}

  ui::Form form() const {
    const DialogTexts& texts = dialogTexts(language_);
    ui::Form form{kSelectCertificateDialog, texts.selectCertificateTitle, {}};
    ui::Control list;
    list.id = kControl301;
    list.kind = ControlKind::list;
    // One width per column, in the order of certificateColumns and of the cells pushed for each
    // row.
    constexpr int kWidths[] = {150, 110, 110, 110, 180};
    for (int i = 0; i < 5; ++i) list.columns.push_back({texts.certificateColumns[i], kWidths[i]});
    for (const auto& certificate : certificates_) {
      list.rows.push_back({orWhole(certificate.subjectCN(), certificate.subject()),
                           certificate.serial(), certificate.notBefore(DateForm::kShort),
                           certificate.notAfter(DateForm::kShort),
                           orWhole(certificate.issuerCN(), certificate.issuer())});
    }
    // The first row starts selected, so OK has a definite meaning without a click; -1 stands for
    // no selection in an empty list.
    list.selectedRow = certificates_.empty() ? -1 : 0;
    form.controls.push_back(std::move(list));
    form.controls.push_back(button(kControl302, texts.view));
    addOkCancel(form, texts);
    return form;
  }

  void edited(ui::Form&, int) override {}

  bool pressed(ui::Form& form, int id) override {
    if (id == kControl302) {
      // The test for an empty list is needed because selectedIndex then still returns 0, which
      // would be outside the span. The certificate window runs nested, and returning false keeps
      // this dialog open behind it.
      if (!certificates_.empty()) showCertificate(language_, certificates_[selectedIndex(form)]);
      return false;
    }
    // The selection is recorded at OK, while the form still holds it; chooseCertificate reads it
    // after the form has closed.
    if (id == kOk) index = selectedIndex(form);
    return id == kOk || id == kCancel;
  }

  std::size_t index = 0;

 private:
  // Limits the selected row to the list: with three certificates, rows 0 to 2 are returned as they
  // are, and -1 or 3 gives 0. For an empty list the 0 refers to no certificate.
  std::size_t selectedIndex(const ui::Form& form) const {
    const int row = form.control(kControl301).selectedRow;
    return row >= 0 && static_cast<std::size_t>(row) < certificates_.size()
               ? static_cast<std::size_t>(row)
               : 0;
  }

  InterfaceLanguage language_;
  std::span<const CertInfo> certificates_;
};

}  // namespace

Answer confirmSigning(InterfaceLanguage language, std::string_view content,
                      const CertInfo& signer) {
  SignConfirmDialog dialog;
  ui::Form form = SignConfirmDialog::form(dialogTexts(language), content, signer);
  return runDialog(form, dialog);
}

CertificateChoice chooseCertificate(InterfaceLanguage language,
                                    std::span<const CertInfo> certificates) {
  // The dialog object has to outlive runDialog, since the chosen index is kept in it.
  SelectCertificateDialog dialog(language, certificates);
  ui::Form form = dialog.form();
  const Answer answer = runDialog(form, dialog);
  return {answer, answer == Answer::ok ? dialog.index : 0};
}

// Parses the DER of each stored entry into a CertInfo, one for one and in the same order, so the
// returned index applies to `kept` as well. The vector lives until chooseCertificate has returned,
// which the dialog's span relies on.
CertificateChoice chooseStoredCertificate(InterfaceLanguage language,
                                          std::span<const platform::StoredCertificate> kept) {
  std::vector<CertInfo> certificates;
  certificates.reserve(kept.size());
  for (const auto& entry : kept) certificates.emplace_back(entry.certificate.der);
  return chooseCertificate(language, certificates);
}

// Serves both as an operation of its own and as the "View" button of the selection dialog, where
// it runs while that form is still showing.
Answer showCertificate(InterfaceLanguage language, const CertInfo& certificate) {
  CertificateWindow window;
  ui::Form form = CertificateWindow::form(dialogTexts(language), certificate);
  return runDialog(form, window);
}

}  // namespace capicomp::dialogs
