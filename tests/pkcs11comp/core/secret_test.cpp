// A PIN copy leaves nothing readable behind in memory it hands back. Every block this
// program frees is searched for the PIN first.

#include "pkcs11comp/token/secret.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr std::string_view kPin = "7391-pin-in-memory";
bool g_watching = false;
int g_freedWithPin = 0;

void release(void* block) noexcept {
  if (block && g_watching) {
    const std::size_t size = malloc_usable_size(block);
    if (memmem(block, size, kPin.data(), kPin.size())) ++g_freedWithPin;
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }

namespace pkcs11comp::token {
namespace {

TEST(Secret, NoCopyOfThePinIsFreedUnwiped) {
  g_watching = true;
  {
    std::string_view text = kPin;  // the caller's text is the caller's to wipe
    Secret secret(text);
    EXPECT_EQ(std::string_view(secret.c_str()), kPin);
    EXPECT_EQ(secret.bytes().size(), kPin.size());
  }
  g_watching = false;
  EXPECT_EQ(g_freedWithPin, 0);
}

}  // namespace
}  // namespace pkcs11comp::token
