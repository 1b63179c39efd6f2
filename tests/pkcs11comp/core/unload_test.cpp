// The agent unloads an idle component while the process goes on: nothing of the component
// may be left behind in OpenSSL, and a token key still selected at that moment must be freed
// while the code behind it is there. The suite runs with freed memory scrubbed, so that a
// use after free shows as a crash.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "component_fixture.h"
#include "platform/shared_library.h"

// Exit handlers that code of the component library registers, counted as they are registered:
// the executable exports this definition, so the libraries it loads call it (the build
// exports it for this test only).
std::atomic<int> g_componentExitHandlers{0};

extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*function)(void*),
                                                                   void* argument, void* dso) {
  using Real = int (*)(void (*)(void*), void*, void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(function), &info) && info.dli_fname &&
      std::string(info.dli_fname).ends_with("/ZovaPkcs11ATX.dll")) {
    ++g_componentExitHandlers;
  }
  return real(function, argument, dso);
}

namespace pkcs11comp {
namespace {

using namespace pkcs11comp::testing;

platform::SharedLibrary loadComponent() {
  return platform::SharedLibrary::open(std::string(std::getenv("NUVAREL_AGENT_DIR")) +
                                       "/ZovaPkcs11ATX.dll");
}

const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

TEST(ComponentUnload, TokenKeySelectedAtUnloadLeavesOpenSslSound) {
  const SoftToken& token = provisionedToken();
  setenv(token::kModuleListVariable, kSoftHsmModule, 1);
  const char* agentDir = std::getenv("NUVAREL_AGENT_DIR");
  ASSERT_TRUE(agentDir);
  auto library = platform::SharedLibrary::open(std::string(agentDir) + "/ZovaPkcs11ATX.dll");
  ASSERT_TRUE(library) << library.error();
  const std::u16string pin(token.pin().begin(), token.pin().end());
  ASSERT_EQ(library.function<std::int32_t (*)(std::int32_t)>("SetTokenType")(2), 0);
  ASSERT_EQ(library.function<std::int32_t (*)()>("GetCardStatus")(), 0);
  ASSERT_EQ(library.function<std::int32_t (*)(const char16_t*, const char16_t*)>("Login")(
                pin.c_str(), nullptr),
            0);
  ASSERT_EQ(library.function<std::int32_t (*)(std::int32_t)>("SelectCert")(1), 0);
  library.close();
  // Really gone: a library that cannot be unloaded would hide what this test is about.
  ASSERT_EQ(dlopen((std::string(agentDir) + "/ZovaPkcs11ATX.dll").c_str(), RTLD_NOW | RTLD_NOLOAD),
            nullptr);

  // Keys of the rest of the process are created and freed as before.
  for (int i = 0; i < 2; ++i) RSA_free(RSA_new());
  unsetenv(token::kModuleListVariable);
}

// A page polling the card status adds no exit handler per call.
TEST(ComponentUnload, PollingTheCardStatusRegistersNoHandlerPerCall) {
  provisionedToken();
  setenv(token::kModuleListVariable, kSoftHsmModule, 1);
  auto library = loadComponent();
  ASSERT_TRUE(library) << library.error();
  const auto getCardStatus = library.function<std::int32_t (*)()>("GetCardStatus");
  ASSERT_EQ(library.function<std::int32_t (*)(std::int32_t)>("SetTokenType")(2), 0);
  ASSERT_EQ(getCardStatus(), 0);
  const int afterFirst = g_componentExitHandlers;
  EXPECT_GE(afterFirst, 1) << "the interposed registration is not seen";
  for (int i = 0; i < 20; ++i) ASSERT_EQ(getCardStatus(), 0);
  library.function<std::int32_t (*)()>("Logout")();  // releases the module
  EXPECT_EQ(getCardStatus(), 0);
  EXPECT_EQ(g_componentExitHandlers, afterFirst);
  unsetenv(token::kModuleListVariable);
}

// A host that ends the process while still logged in (a JVM's System.exit, a program
// returning from main) must exit cleanly: the session is closed and the module finalised
// before the module's own static objects are destroyed, also after a logout released the
// module and a new card status loaded it again.
TEST(ComponentUnload, ProcessExitsCleanlyWhileLoggedIn) {
  const SoftToken& token = provisionedToken();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv(token::kModuleListVariable, kSoftHsmModule, 1);
        auto library = loadComponent();
        const std::u16string pin(token.pin().begin(), token.pin().end());
        const auto login = [&] {
          return library.function<std::int32_t (*)(const char16_t*, const char16_t*)>("Login")(
              pin.c_str(), nullptr);
        };
        const auto getCardStatus = library.function<std::int32_t (*)()>("GetCardStatus");
        if (!library || library.function<std::int32_t (*)(std::int32_t)>("SetTokenType")(2) != 0 ||
            getCardStatus() != 0 || login() != 0 ||
            library.function<std::int32_t (*)()>("Logout")() != 0 || getCardStatus() != 0 ||
            login() != 0) {
          std::exit(3);
        }
        // std::exit leaves the library loaded and the token logged in.
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pkcs11comp
