#pragma once

#include <p11-kit/pkcs11.h>

namespace pkcs11host {

// Serves `module` over p11-kit's RPC protocol on the two descriptors until the peer closes
// them. 0 when the peer ended the conversation, else non-zero.
int serveModule(CK_FUNCTION_LIST* module, int in, int out);

}  // namespace pkcs11host
