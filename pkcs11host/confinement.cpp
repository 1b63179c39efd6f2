#include "pkcs11host/confinement.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "platform/file_descriptor.h"

namespace pkcs11host {
namespace {

using platform::FileDescriptor;

// Allowed whatever their arguments. Names the kernel of the build does not know are skipped.
constexpr const char* kAllowed[] = {
    // files
    "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "lseek",
    "close", "close_range", "open", "openat", "stat", "fstat", "lstat", "newfstatat", "statx",
    "statfs", "fstatfs", "access", "faccessat", "faccessat2", "readlink", "readlinkat",
    "getdents64", "fcntl", "flock", "ftruncate", "fallocate", "fsync", "fdatasync", "rename",
    "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "umask", "fchmod",
    "fchown", "getcwd", "dup", "dup2", "dup3", "pipe2", "inotify_init1", "inotify_add_watch",
    "inotify_rm_watch",
    // waiting
    "poll", "ppoll", "select", "pselect6", "epoll_create1", "epoll_ctl", "epoll_wait",
    "epoll_pwait", "eventfd2", "timerfd_create", "timerfd_settime", "timerfd_gettime", "nanosleep",
    "clock_nanosleep", "clock_gettime", "clock_getres", "gettimeofday", "futex", "sched_yield",
    "restart_syscall",
    // local sockets, once made
    "socketpair", "connect", "sendto", "recvfrom", "sendmsg", "recvmsg", "shutdown", "getsockname",
    "getpeername", "getsockopt", "setsockopt",
    // memory (SoftHSM2 locks its key memory), SysV shared memory and semaphores
    "mmap", "munmap", "mprotect", "mremap", "madvise", "msync", "mlock", "munlock", "mincore",
    "brk", "membarrier", "shmget", "shmat", "shmdt", "shmctl", "semget", "semop", "semtimedop",
    "semctl",
    // threads and identity
    "set_robust_list", "get_robust_list", "rseq", "set_tid_address", "sched_getaffinity", "getpid",
    "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getgroups", "getresuid",
    "getresgid", "uname", "sysinfo", "getrandom", "getrlimit", "prlimit64", "getrusage", "times",
    "exit", "exit_group", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack"};

struct FilterRelease {
  void operator()(void* filter) const noexcept { seccomp_release(filter); }
};

struct Program {
  sock_filter code[BPF_MAXINSNS];
  unsigned short length = 0;
};

bool allow(scmp_filter_ctx filter, const char* name) {
  const int call = seccomp_syscall_resolve_name(name);
  return call == __NR_SCMP_ERROR || seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
}

// Builds the filter into `program`; false when libseccomp could not.
bool build(Program& program) {
  std::unique_ptr<void, FilterRelease> owned(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  scmp_filter_ctx filter = owned.get();
  // The rules as a binary tree over the call numbers rather than a list: the same decisions,
  // in a program that the kernel loads (it runs the filter once for every call number to cache
  // the answers) in half the time, and that decides each call in fewer steps.
  if (!filter || seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) != 0) return false;
  for (const char* name : kAllowed) {
    if (!allow(filter, name)) return false;
  }
  const auto self = static_cast<scmp_datum_t>(::getpid());
  // Comparisons other than the masked one use only their first datum; the second is written
  // out as 0 all the same, so that no comparison leaves a member out.
  const bool added =
      // Threads only: glibc tries clone3 first and takes clone when it is unknown.
      seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                       SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(socket), 1,
                       SCMP_A0(SCMP_CMP_EQ, AF_UNIX, 0)) == 0 &&
      // abort() and raise() signal the process itself.
      seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                       SCMP_A0(SCMP_CMP_EQ, self, 0)) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self, 0)) ==
          0 &&
      // Device and socket controls, but never pushing input into a terminal.
      seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                       SCMP_A1(SCMP_CMP_NE, TIOCSTI, 0)) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                       SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME, 0)) == 0;
  if (!added) return false;
  const FileDescriptor exported(::memfd_create("seccomp filter", MFD_CLOEXEC));
  if (!exported || seccomp_export_bpf(filter, exported.get()) != 0) return false;
  // A program longer than the kernel takes is refused whole, never loaded cut short.
  const off_t size = ::lseek(exported.get(), 0, SEEK_END);
  if (size <= 0 || static_cast<std::size_t>(size) > sizeof program.code ||
      size % sizeof(sock_filter) != 0 ||
      ::pread(exported.get(), program.code, static_cast<std::size_t>(size), 0) != size) {
    return false;
  }
  program.length = static_cast<unsigned short>(size / sizeof(sock_filter));
  return true;
}

Program g_program;
bool g_built = false;
pthread_t g_builder;
bool g_building = false;

}  // namespace

void prepareConfinement() {
  g_building = ::pthread_create(
                   &g_builder, nullptr,
                   [](void*) -> void* {
                     g_built = build(g_program);
                     return nullptr;
                   },
                   nullptr) == 0;
}

bool confine() {
  if (!g_building) return false;
  g_building = false;
  ::pthread_join(g_builder, nullptr);
  if (!g_built) return false;
  // Loaded as libseccomp loads it: no new privileges, then the filter on every thread at once
  // (the call answers a thread's id when one could not take it).
  sock_fprog filter{g_program.length, g_program.code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

}  // namespace pkcs11host
