// The dialogs that show certificates: 201 (confirm signing), 204 (choose one) and the
// certificate window that 204's "View" opens.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/dialog_support.h"

namespace capicomp::dialogs {
namespace {

namespace ui = platform::ui;
using ui::ControlKind;

constexpr int kCertificateWindow = 0;

std::string orWhole(std::string commonName, const std::string& name) {
  return commonName.empty() ? name : commonName;
}

std::string publicKeyText(X509* certificate) {
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (!key) return {};
  const int bits = EVP_PKEY_get_bits(key);
  const char* name = EVP_PKEY_get0_type_name(key);
  return std::string(name ? name : "?") + " (" + std::to_string(bits) + " Bits)";
}

std::string keyUsageText(std::uint8_t usage) {
  constexpr struct {
    std::uint8_t bit;
    const char* name;
  } kUsages[] = {{0x80, "Digital Signature"}, {0x40, "Non-Repudiation"},
                 {0x20, "Key Encipherment"},  {0x10, "Data Encipherment"},
                 {0x08, "Key Agreement"},     {0x04, "Certificate Signing"},
                 {0x02, "CRL Signing"},       {0x01, "Encipher Only"}};
  std::string text;
  for (const auto& entry : kUsages) {
    if (!(usage & entry.bit)) continue;
    if (!text.empty()) text += ", ";
    text += entry.name;
  }
  return text;
}

class CertificateWindow final : public ui::FormBehaviour {
 public:
  static ui::Form form(const CertInfo& certificate) {
    ui::Form form{kCertificateWindow, "Certificate infomation", {}};
    ui::Control fields;
    fields.id = kControl301;
    fields.kind = ControlKind::list;
    fields.columns = {{"Field", 150}, {"Value", 420}};
    X509* x509 = certificate.certificate();
    const int signatureNid = x509 ? X509_get_signature_nid(x509) : NID_undef;
    fields.rows = {
        {"Version", x509 ? "V" + std::to_string(X509_get_version(x509) + 1) : ""},
        {"Serial number", certificate.serial()},
        {"Signature algorithm", signatureNid == NID_undef ? "" : OBJ_nid2ln(signatureNid)},
        {"Issuer", certificate.issuer()},
        {"Valid from", certificate.notBefore(DateForm::kFull)},
        {"Valid to", certificate.notAfter(DateForm::kFull)},
        {"Subject", certificate.subject()},
        {"Public key", x509 ? publicKeyText(x509) : ""},
        {"Key usage", keyUsageText(certificate.keyUsage())},
        {"Thumbprint (SHA-1)", certificate.thumbprint()},
    };
    form.controls.push_back(std::move(fields));
    form.controls.push_back(button(kOk, "OK"));
    return form;
  }
  void edited(ui::Form&, int) override {}
  bool pressed(ui::Form&, int id) override { return id == kOk || id == kCancel; }
};

class SignConfirmDialog final : public ui::FormBehaviour {
 public:
  static ui::Form form(std::string_view content, const CertInfo& signer) {
    ui::Form form{kSignConfirmDialog, "Sign with this certificate", {}};
    form.controls.push_back(
        readOnlyField(kControl301, ControlKind::multiLineText, "", std::string(content)));
    form.controls.push_back(
        readOnlyField(kControl302, ControlKind::text, "Serial :", signer.serial()));
    form.controls.push_back(
        readOnlyField(kControl303, ControlKind::text, "Common name :", signer.subjectCN()));
    form.controls.push_back(readOnlyField(kControl304, ControlKind::text,
                                          "Valid from :", signer.notBefore(DateForm::kCompact)));
    form.controls.push_back(readOnlyField(kControl305, ControlKind::text,
                                          "Valid to :", signer.notAfter(DateForm::kCompact)));
    addOkCancel(form);
    return form;
  }
  void edited(ui::Form&, int) override {}
  bool pressed(ui::Form&, int id) override { return id == kOk || id == kCancel; }
};

class SelectCertificateDialog final : public ui::FormBehaviour {
 public:
  explicit SelectCertificateDialog(std::span<const CertInfo> certificates)
      : certificates_(certificates) {}

  ui::Form form() const {
    ui::Form form{kSelectCertificateDialog, "Select one for signing", {}};
    ui::Control list;
    list.id = kControl301;
    list.kind = ControlKind::list;
    list.columns = {{"Common Name", 150},
                    {"Serial", 110},
                    {"Notbefore", 110},
                    {"Notafter", 110},
                    {"Issuer", 180}};
    for (const auto& certificate : certificates_) {
      list.rows.push_back({orWhole(certificate.subjectCN(), certificate.subject()),
                           certificate.serial(), certificate.notBefore(DateForm::kShort),
                           certificate.notAfter(DateForm::kShort),
                           orWhole(certificate.issuerCN(), certificate.issuer())});
    }
    list.selectedRow = certificates_.empty() ? -1 : 0;
    form.controls.push_back(std::move(list));
    form.controls.push_back(button(kControl302, "View"));
    addOkCancel(form);
    return form;
  }

  void edited(ui::Form&, int) override {}

  bool pressed(ui::Form& form, int id) override {
    if (id == kControl302) {
      if (!certificates_.empty()) showCertificate(certificates_[selectedIndex(form)]);
      return false;
    }
    if (id == kOk) index = selectedIndex(form);
    return id == kOk || id == kCancel;
  }

  std::size_t index = 0;

 private:
  std::size_t selectedIndex(const ui::Form& form) const {
    const int row = form.control(kControl301).selectedRow;
    return row >= 0 && static_cast<std::size_t>(row) < certificates_.size()
               ? static_cast<std::size_t>(row)
               : 0;
  }

  std::span<const CertInfo> certificates_;
};

}  // namespace

Answer confirmSigning(std::string_view content, const CertInfo& signer) {
  SignConfirmDialog dialog;
  ui::Form form = SignConfirmDialog::form(content, signer);
  return runDialog(form, dialog);
}

CertificateChoice chooseCertificate(std::span<const CertInfo> certificates) {
  SelectCertificateDialog dialog(certificates);
  ui::Form form = dialog.form();
  const Answer answer = runDialog(form, dialog);
  return {answer, answer == Answer::ok ? dialog.index : 0};
}

CertificateChoice chooseStoredCertificate(std::span<const platform::StoredCertificate> kept) {
  std::vector<CertInfo> certificates;
  certificates.reserve(kept.size());
  for (const auto& entry : kept) certificates.emplace_back(entry.certificate.der);
  return chooseCertificate(certificates);
}

Answer showCertificate(const CertInfo& certificate) {
  CertificateWindow window;
  ui::Form form = CertificateWindow::form(certificate);
  return runDialog(form, window);
}

}  // namespace capicomp::dialogs
