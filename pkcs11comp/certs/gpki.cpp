// The GPKI card calls: the card number from the token, user data through the card vendor's
// library.

#include <algorithm>

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/secret.h"
#include "pkcs11comp/token/token_layer.h"

namespace pkcs11comp {
namespace {

constexpr const char* kGpkiLibrary = "ICCDFCDLL.dll";

// readUserData(reserved 0, PIN, PIN length in bytes, SNO, buffer, in: capacity / out:
// bytes delivered); 0 on success.
using ReadUserData = int (*)(int, const char*, int, const char*, unsigned char*, int*);

}  // namespace

std::size_t gpkiKeptLength(std::span<const unsigned char> delivered) {
  std::size_t kept = 0;
  for (std::size_t i = delivered.size(); i-- > 2;) {
    if (delivered[i] == 0xFF) kept = i;
  }
  return kept;
}

std::string GetGPKICardNo() {
  // Leaves before the reset, so for card type 2 an earlier error stays readable.
  if (componentState().cardType == 2) return {};
  resetLastError();
  if (!token::hasCurrentSlot()) {
    setLastError(err::GpkiCardData, "GetPKICardNo no slot!!");
    return {};
  }
  const auto info = token::currentTokenInfo();
  if (!info) {
    setLastError(err::GpkiCardData, "GetPKICardNo C_GetTokenInfo Error!!");
    return {};
  }
  // The field has a fixed width and no terminating zero, so the length must be given explicitly.
  return std::string(reinterpret_cast<const char*>(info->serialNumber), sizeof info->serialNumber);
}

int readGPKIUserData(std::optional<std::string_view> userPin, std::optional<std::string_view> sno) {
  auto& state = componentState();
  if (state.cardType != 1) return 0;
  state.gpkiUserData.fill(0);
  state.gpkiUserDataLength = kGpkiUserDataCapacity;
  const platform::SharedLibrary library = token::openVendorLibrary(kGpkiLibrary);
  const auto readUserData = library.function<ReadUserData>("readUserData");
  if (!readUserData) return kGpkiLibraryMissing;
  const token::Secret pin(userPin.value_or(""));
  const token::Secret serial(sno.value_or(""));
  int length = static_cast<int>(kGpkiUserDataCapacity);
  const int result = readUserData(
      0, userPin ? pin.c_str() : nullptr, static_cast<int>(userPin.value_or("").size()),
      sno ? serial.c_str() : nullptr, state.gpkiUserData.data(), &length);
  if (result != 0) return result;
  const std::size_t delivered = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::max(length, 0)), 0, kGpkiUserDataCapacity);
  state.gpkiUserDataLength = gpkiKeptLength(std::span(state.gpkiUserData.data(), delivered));
  return 0;
}

std::string getGPKIUserData() {
  const auto& state = componentState();
  // A zero first byte also means no data, as the buffer is zeroed before each read.
  if (state.cardType != 1 || state.gpkiUserDataLength == kGpkiUserDataCapacity ||
      state.gpkiUserData[0] == 0) {
    return {};
  }
  return base64Encode(std::span(state.gpkiUserData.data(), state.gpkiUserDataLength));
}

}  // namespace pkcs11comp
