/*
 * Puts an optional dialog in front of a signing: any answer but OK becomes a result code in the
 * component and false.
 */
#include "capicomp/sign/signing_confirmation.h"

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/sign/sign_flags.h"
#include "capicomp/state/last_error.h"
#include "capicomp/stores/cert_info.h"
#include "platform/text.h"

namespace capicomp {

bool confirmSigning(Component& component, std::u16string_view content, std::int32_t flags,
                    std::span<const std::uint8_t> signerCertificate) {
  // Leaves before the text is converted or the certificate parsed, and the component's result
  // stays untouched.
  if ((flags & kSignConfirm) == 0) return true;
  const auto answer = dialogs::confirmSigning(
      component.profile.dialogLanguage, platform::toUtf8(content), CertInfo(signerCertificate));
  if (answer == dialogs::Answer::ok) return true;
  setResult(component, dialogs::resultOf(answer));
  return false;
}

}  // namespace capicomp
