// A shared library over the key containers that a test loads and unloads, the way the agent
// unloads an idle component copy: it signs through a key handle and still holds one handle
// in its state when it goes away.

#include <openssl/evp.h>

#include <cstdint>

#include "platform/ossl.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "platform/store/key_provider.h"

namespace {

// Made at first use, like a component's state, so destroyed first when the library unloads.
ossl::Ptr<EVP_PKEY>& heldHandle() {
  static ossl::Ptr<EVP_PKEY> handle;
  return handle;
}

}  // namespace

// Creates `container` with a signature key, signs a digest through the key's handle, and
// keeps a second handle until unload. 0 on success.
extern "C" __attribute__((visibility("default"))) int signThroughKeyHandle(const char* container) {
  try {
    const auto& provider = platform::installedProviders().front();
    auto keys = platform::createKeyContainer(provider.name, provider.type, container);
    keys->generateKey(platform::AT_SIGNATURE, 1024, 0);
    const auto handle = keys->privateKeyHandle(platform::AT_SIGNATURE);
    const std::uint8_t digest[32] = {1, 2, 3};
    ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(handle.get(), nullptr));
    std::uint8_t signature[128];
    std::size_t size = sizeof signature;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature, &size, digest, sizeof digest) != 1) {
      return 2;
    }
    heldHandle() = keys->privateKeyHandle(platform::AT_SIGNATURE);
    return 0;
  } catch (...) {
    return 1;
  }
}
