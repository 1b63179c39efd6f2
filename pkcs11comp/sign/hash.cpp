#include "pkcs11comp/sign/hash.h"

#include "pkcs11comp/sign/file_choice.h"
#include "pkcs11comp/sign/sha1.h"
#include "pkcs11comp/sign/utf16le_bytes.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"

namespace pkcs11comp {

int Hash(std::optional<std::u16string_view> hashdata, int /*type*/) {
  if (!hashdata) return fail(err::Parameter, "no hash data!!");
  if (hashdata->empty()) return fail(err::Parameter, "no hash data Size!!");
  // The 20 digest bytes become 28 Base64 characters.
  componentState().hashResult = base64Encode(sha1(utf16leBytes(*hashdata)));
  return err::Success;
}

int HashFile(std::optional<std::string_view> toFilePath, int /*type*/) {
  const std::string path = fileToUse(toFilePath, kDigestFileTitle);
  // Streamed, so a file of any size has its digest: only a file that cannot be opened or
  // read, or holds nothing, has none.
  const StreamedDigest digest = sha1OfFile(path);
  if (digest.status != StreamedDigestStatus::kOk) return fail(err::FileNotFound, "No File Err!");
  componentState().hashResult = base64Encode(digest.digest);
  return err::Success;
}

std::string GetHashedData() { return componentState().hashResult; }

}  // namespace pkcs11comp
