// The module host's system-call filter, installed in a child of the test: what a module needs
// to reach its token still works, on the filtered thread and on one started after it, and
// what it must never do is refused with EPERM.

#include "pkcs11host/confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// -1 with errno EPERM when the filter refused the call, anything else when it let it through.
using Probe = long (*)();

// Hands a failed call's result on with errno untouched, and closes a descriptor that was granted,
// so a probe that got through leaves nothing open.
long closed(long fd) { return fd < 0 ? fd : ::close(static_cast<int>(fd)); }

struct Case {
  const char* name;
  Probe probe;
  bool allowed;
};

// The probes run in this order in a single child, and the answer for entry i arrives at position i
// + 1, behind the answer of confine().
const Case kCases[] = {
    {"open and read a file",
     [] {
       char byte;
       const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
       const long got = fd < 0 ? -1 : ::read(fd, &byte, 1);
       return got < 0 ? got : closed(fd);
     },
     true},
    {"local socket", [] { return closed(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }, true},
    {"signal to itself", [] { return static_cast<long>(::kill(::getpid(), 0)); }, true},
    {"name a thread", [] { return static_cast<long>(::prctl(PR_SET_NAME, "probe")); }, true},
    {"start a thread",
     [] {
       pthread_t thread;
       const int failed = ::pthread_create(
           &thread, nullptr,
           [](void*) -> void* {
             // The new thread is filtered too.
             return reinterpret_cast<void*>(::socket(AF_INET, SOCK_STREAM, 0) == -1 &&
                                            errno == EPERM);
           },
           nullptr);
       if (failed) {
         // pthread_create returns its error and does not set errno, so the code is copied for
         // refused() to see an EPERM.
         errno = failed;
         return -1L;
       }
       void* refusedThere = nullptr;
       ::pthread_join(thread, &refusedThere);
       return refusedThere ? 0L : (errno = 0, -2L);
     },
     true},
    {"run a program",
     [] {
       char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
       // Returns only on failure. Were it let through, /bin/true would replace the child and exit
       // with 0 before any answer is written; the parent would then read 0 bytes and fail on the
       // length.
       return static_cast<long>(::execv("/bin/true", argv));
     },
     false},
    {"new process",
     [] {
       const pid_t child = ::fork();
       // If the fork is let through, the new process must end here, or it would run the remaining
       // probes and write answers of its own.
       if (child == 0) ::_exit(0);
       if (child > 0) ::waitpid(child, nullptr, 0);
       return static_cast<long>(child);
     },
     false},
    {"network socket", [] { return closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); },
     false},
    {"signal to another process", [] { return static_cast<long>(::kill(::getppid(), 0)); }, false},
    {"trace a process", [] { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }, false},
    {"push terminal input",
     [] {
       char byte = 'x';
       return static_cast<long>(::ioctl(STDIN_FILENO, TIOCSTI, &byte));
     },
     false},
    {"other process controls", [] { return static_cast<long>(::prctl(PR_SET_DUMPABLE, 1)); },
     false},
};

bool refused(Probe probe) {
  // Cleared so that an EPERM left by an earlier probe cannot count for this one.
  errno = 0;
  return probe() == -1 && errno == EPERM;
}

TEST(Confinement, AllowsWhatAModuleNeedsAndRefusesTheRest) {
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  // An installed filter cannot be taken off again, so it goes into a child and the test process
  // stays unfiltered.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(results[0]);
    pkcs11host::prepareConfinement();
    std::string answers(1, pkcs11host::confine() ? '1' : '0');
    for (const Case& entry : kCases) answers += refused(entry.probe) ? 'r' : 'a';
    // Sent in one write after all probes, through a pipe opened before the filter was installed.
    // _exit then skips the exit handlers inherited from the test process.
    [[maybe_unused]] const auto written = ::write(results[1], answers.data(), answers.size());
    ::_exit(0);
  }
  ::close(results[1]);
  char answers[64] = {};
  // Waits until the child writes or ends. The parent has closed its own write end, so a child that
  // dies early gives 0 bytes here and not an endless wait. Twelve cases make 13 characters, well
  // within the 64.
  const ssize_t got = ::read(results[0], answers, sizeof answers);
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, static_cast<ssize_t>(std::size(kCases) + 1));
  ASSERT_EQ(answers[0], '1') << "the filter was not installed";
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(answers[i + 1], kCases[i].allowed ? 'a' : 'r') << kCases[i].name;
  }
}

}  // namespace
