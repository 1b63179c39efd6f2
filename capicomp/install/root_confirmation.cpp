/*
 * Builds a yes/no warning that names the authority and its SHA-1 thumbprint, shows it through the
 * current user interface and turns the answer into a bool.
 */
#include "capicomp/install/root_confirmation.h"

#include <string>

#include "platform/ui/current_user_interface.h"

namespace capicomp {

bool confirmRootInstall(const CertInfo& certificate) {
  // Without a common name the whole subject text is shown, so the question still says whom the
  // certificate claims to represent.
  const std::string name =
      certificate.subjectCN().empty() ? certificate.subject() : certificate.subjectCN();
  platform::ui::MessageRequest request;
  request.title = "Security Warning";
  request.text =
      "You are about to install a certificate from a certification authority (CA) claiming to "
      "represent:\n\n" +
      name +
      "\n\nIts origin cannot be confirmed. Contact the authority to confirm that this is its "
      "certificate, thumbprint (SHA-1):\n\n" +
      certificate.thumbprint() +
      "\n\nOnce installed, every certificate this CA issues is trusted. Do you want to install "
      "this certificate?";
  request.kind = platform::ui::MessageKind::warning;
  request.buttons = platform::ui::MessageButtons::yesNo;
  return platform::ui::currentUserInterface().showMessage(request) ==
         platform::ui::MessageAnswer::yes;
}

}  // namespace capicomp
