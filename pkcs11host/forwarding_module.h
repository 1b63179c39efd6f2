#pragma once
// The module the host serves: its C_Initialize reads the request (host_protocol.h), loads
// the named PKCS#11 module, initialises it with a null argument and confines the process;
// every other call goes to the loaded module (CKR_FUNCTION_NOT_SUPPORTED where it has no
// such function). C_Finalize finalises the module; the library stays mapped until exit, as
// the process ends soon after.

#include <p11-kit/pkcs11.h>

namespace pkcs11host {

CK_FUNCTION_LIST* forwardingModule();

}  // namespace pkcs11host
