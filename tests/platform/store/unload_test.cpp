// Key containers inside a library that is unloaded while the process goes on using OpenSSL:
// nothing of the library may be left behind in OpenSSL. The suite runs with freed memory
// scrubbed, so that a call into unmapped code or a use after free shows as a crash.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/ossl.h"
#include "platform/shared_library.h"
#include "tests/platform/store/store_fixture.h"

namespace {

class KeyHandleUnload : public store_test::TempHome {};

TEST_F(KeyHandleUnload, RsaKeysOfTheProcessWorkAfterTheLibraryIsGone) {
  // A second copy loads after the first is gone, as the next session's does.
  for (const char* container : {"first copy", "second copy"}) {
    auto library = platform::SharedLibrary::open(NUVAREL_KEY_HANDLE_LIBRARY);
    ASSERT_TRUE(library) << library.error();
    ASSERT_EQ(library.function<int (*)(const char*)>("signThroughKeyHandle")(container), 0);
    library.close();
    ASSERT_EQ(dlopen(NUVAREL_KEY_HANDLE_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library stayed mapped, so the test shows nothing";

    for (int i = 0; i < 2; ++i) RSA_free(RSA_new());
    ossl::Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
    ASSERT_TRUE(key);
    ossl::Ptr<RSA> rsa(EVP_PKEY_get1_RSA(key.get()));
    const unsigned char digest[20] = {7};
    unsigned char signature[128];
    unsigned int size = 0;
    EXPECT_EQ(RSA_sign(NID_sha1, digest, sizeof digest, signature, &size, rsa.get()), 1);
  }
}

}  // namespace
