#include "capicomp/state/last_error.h"

#include <cstdio>

#include "capicomp/state/message_table.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/status.h"

namespace capicomp {

void enterOperation(Component& component, CapiError capi) {
  component.errorCode = code::kSuccess;
  if (capi == CapiError::kClear) component.capiErrorCode = 0;
}

// Leaves capiErrorCode as it is, so a system error recorded earlier in the operation survives.
std::int32_t setResult(Component& component, std::int32_t resultCode) {
  component.errorCode = resultCode;
  return resultCode;
}

std::int32_t setResult(Component& component, std::int32_t resultCode, std::uint32_t capiError) {
  component.capiErrorCode = capiError;
  return setResult(component, resultCode);
}

std::int32_t setResult(KeyRequest& request, std::int32_t resultCode, std::uint32_t capiError) {
  request.errorCode = resultCode;
  request.capiErrorCode = capiError;
  return resultCode;
}

std::int32_t takeKeyRequestResult(Component& component) {
  // Both codes are overwritten, also with zeros after a successful request.
  return setResult(component, component.keyRequest.errorCode, component.keyRequest.capiErrorCode);
}

std::int32_t storeFailureCode(std::int32_t resultCode, std::uint32_t status) {
  return platform::isWriteRefusal(status) ? code::kCannotWriteFile : resultCode;
}

std::int32_t setStoreFailure(Component& component, std::int32_t resultCode, std::uint32_t status) {
  return setResult(component, storeFailureCode(resultCode, status), status);
}

std::int32_t setStoreFailure(KeyRequest& request, std::int32_t resultCode, std::uint32_t status) {
  return setResult(request, storeFailureCode(resultCode, status), status);
}

bool requireText(Component& component, std::string_view text) {
  // On success nothing is recorded, so the code set on entry stands.
  if (!text.empty()) return true;
  setResult(component, code::kWrongParameters);
  return false;
}

bool requireUnprotected(Component& component) {
  if (!component.ieProtectedMode) return true;
  setResult(component, code::kProtectedMode);
  return false;
}

std::string errorMessage(const Component& component) {
  return component.profile.legacyMessages ? formatLegacyMessage(component.errorCode)
                                          : formatMessage(component.errorCode, kLanguageEnglish);
}

std::string capiErrorMessage(const Component& component) {
  if (component.capiErrorCode == 0) return "Success(0)";
  char number[16];
  // Twelve characters and the terminator fit the 16 bytes; code 5 gives (0x00000005).
  std::snprintf(number, sizeof number, "(0x%08X)", component.capiErrorCode);
  const std::string_view text = platform::statusText(component.capiErrorCode);
  if (text.empty()) return number;
  // The system's message texts end in a line break, which pages comparing texts expect.
  return std::string(text) + "\r\n" + number;
}

}  // namespace capicomp
