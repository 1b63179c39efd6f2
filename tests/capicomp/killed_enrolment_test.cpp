// CreatePKCS10 of the loaded certificate component killed (SIGKILL) at random points, over and
// over: no key container is left without its key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "test_support.h"

namespace capicomp::test {
namespace {

constexpr int kRounds = 20;
// Long enough for a few requests of 2048-bit keys, so that kills land in every step.
constexpr int kLongestRunMs = 600;

using Request = BSTR (*)(const char16_t*, std::int32_t, std::int32_t);

std::string libraryPath() {
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  return std::string(dir ? dir : ".") + "/ZovaCapiATL.dll";
}

// A child that loads the library, says so on `progress` and makes requests until it is
// killed, with a byte on `progress` after each one.
[[noreturn]] void enrolForever(int progress) {
  auto library = platform::SharedLibrary::open(libraryPath());
  const auto createPkcs10 = library ? library.function<Request>("CreatePKCS10") : nullptr;
  if (!createPkcs10) _exit(1);
  const char byte = 1;
  for (;;) {
    if (::write(progress, &byte, 1) != 1) _exit(1);
    SysFreeString(createPkcs10(u"Killed", 2048, 1));
  }
}

TEST(KilledEnrolmentTest, LeavesNoContainerWithoutItsKey) {
  TempDir home;
  PrivateHome privateHome(home);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(0, kLongestRunMs);
  for (int round = 0; round < kRounds; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      enrolForever(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    // Some rounds let requests finish first, so that later ones run beside stored keys.
    bool started = true;
    for (int finished = 0; started && finished <= round % 3; ++finished) {
      char byte = 0;
      started = ::read(pipeFds[0], &byte, 1) == 1;
    }
    ::close(pipeFds[0]);
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the child could not load the library";
    ASSERT_TRUE(WIFSIGNALED(status));
  }

  const auto names = platform::keyContainerNames();
  EXPECT_FALSE(names.empty()) << "the finished requests' containers are gone";
  for (const auto& name : names) {
    const auto container =
        platform::openKeyContainer("Microsoft Enhanced Cryptographic Provider v1.0", 1, name);
    EXPECT_TRUE(container->keyInfo(platform::AT_KEYEXCHANGE)) << name << " has no key";
  }
}

}  // namespace
}  // namespace capicomp::test
