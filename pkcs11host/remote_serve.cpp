// p11-kit declares its server side only for callers that accept an unstable interface; this
// file is the one place that does.
#define P11_KIT_FUTURE_UNSTABLE_API 1
#include "pkcs11host/remote_serve.h"

#include <p11-kit/remote.h>

namespace pkcs11host {

int serveModule(CK_FUNCTION_LIST* module, int in, int out) {
  return p11_kit_remote_serve_module(module, in, out);
}

}  // namespace pkcs11host
