#pragma once
// What the token component and its module host agree on. The component starts the host
// through p11-kit's RPC client and names the module in the pReserved text of C_Initialize,
// which the RPC carries to the host:
//   module=<absolute path of the PKCS#11 module>
//   diagnostics=<abstract unix socket name>
// one per line. The host connects to the diagnostics socket first and makes it its standard
// error, so the component learns the host's process (the socket's peer credentials) before
// the module runs, and reads what the module writes there.

#include <p11-kit/pkcs11.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/module_host_address.h"

namespace pkcs11host {

inline constexpr const char* kProgramName = platform::kModuleHostProgram;
inline constexpr char kModuleKey[] = "module";
inline constexpr char kDiagnosticsKey[] = "diagnostics";

// The line the host writes on standard error when a signal ends it, followed by the signal.
inline constexpr char kFatalSignalPrefix[] = "module host: fatal signal ";

// C_Initialize answers of the host itself; any other value is the module's own.
// The module file is not there or is no loadable library.
inline constexpr CK_RV kModuleMissing = CKR_VENDOR_DEFINED | 0x4E480001UL;
// The library has no C_GetFunctionList.
inline constexpr CK_RV kNoFunctionList = CKR_VENDOR_DEFINED | 0x4E480002UL;
// The host could not confine itself; the module was finalised again.
inline constexpr CK_RV kNotConfined = CKR_VENDOR_DEFINED | 0x4E480003UL;
// The pReserved text was missing or malformed.
inline constexpr CK_RV kBadRequest = CKR_VENDOR_DEFINED | 0x4E480004UL;

// The abstract unix socket address of `name` (the diagnostics socket) in `address`, and its
// length; 0 when the name is empty or too long for an address.
inline socklen_t abstractAddress(std::string_view name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace pkcs11host

// Every function of a version 2.40 function list after C_Initialize, C_Finalize and
// C_GetFunctionList, in list order, for code that forwards each of them.
// clang-format off
#define NUVAREL_PKCS11_FORWARDED(X)                                                            \
  X(C_GetInfo) X(C_GetSlotList) X(C_GetSlotInfo) X(C_GetTokenInfo) X(C_GetMechanismList)       \
  X(C_GetMechanismInfo) X(C_InitToken) X(C_InitPIN) X(C_SetPIN) X(C_OpenSession)               \
  X(C_CloseSession) X(C_CloseAllSessions) X(C_GetSessionInfo) X(C_GetOperationState)           \
  X(C_SetOperationState) X(C_Login) X(C_Logout) X(C_CreateObject) X(C_CopyObject)              \
  X(C_DestroyObject) X(C_GetObjectSize) X(C_GetAttributeValue) X(C_SetAttributeValue)          \
  X(C_FindObjectsInit) X(C_FindObjects) X(C_FindObjectsFinal) X(C_EncryptInit) X(C_Encrypt)    \
  X(C_EncryptUpdate) X(C_EncryptFinal) X(C_DecryptInit) X(C_Decrypt) X(C_DecryptUpdate)        \
  X(C_DecryptFinal) X(C_DigestInit) X(C_Digest) X(C_DigestUpdate) X(C_DigestKey)               \
  X(C_DigestFinal) X(C_SignInit) X(C_Sign) X(C_SignUpdate) X(C_SignFinal) X(C_SignRecoverInit) \
  X(C_SignRecover) X(C_VerifyInit) X(C_Verify) X(C_VerifyUpdate) X(C_VerifyFinal)              \
  X(C_VerifyRecoverInit) X(C_VerifyRecover) X(C_DigestEncryptUpdate) X(C_DecryptDigestUpdate)  \
  X(C_SignEncryptUpdate) X(C_DecryptVerifyUpdate) X(C_GenerateKey) X(C_GenerateKeyPair)        \
  X(C_WrapKey) X(C_UnwrapKey) X(C_DeriveKey) X(C_SeedRandom) X(C_GenerateRandom)               \
  X(C_GetFunctionStatus) X(C_CancelFunction) X(C_WaitForSlotEvent)
// clang-format on
