#include "pkcs11comp/token/module_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pkcs11comp/state/diagnostics.h"
#include "pkcs11comp/token/host_availability.h"
#include "pkcs11comp/token/module_crashes.h"
#include "pkcs11host/host_protocol.h"
#include "platform/file_descriptor.h"
#include "platform/random.h"
#include "platform/shared_library.h"

namespace pkcs11comp::token {
namespace {

using Clock = std::chrono::steady_clock;
using platform::FileDescriptor;

constexpr int kDefaultCallSeconds = 120;
constexpr std::size_t kMaxLineBytes = 1024;

std::atomic<int> g_callSeconds{kDefaultCallSeconds};

// p11-kit's client: each C_GetFunctionList makes an instance that lives as long as the
// library, and a finalised instance starts a new host at its next C_Initialize, so finalised
// instances are kept for the next host rather than made anew for every card search.
struct ClientLibrary {
  platform::SharedLibrary library = platform::SharedLibrary::open(kClientLibrary);
  std::mutex mutex;
  std::vector<CK_FUNCTION_LIST*> idle;

  CK_FUNCTION_LIST* acquire() {
    const std::lock_guard lock(mutex);
    if (!idle.empty()) {
      CK_FUNCTION_LIST* list = idle.back();
      idle.pop_back();
      return list;
    }
    auto getFunctionList = library.function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST* list = nullptr;
    if (!getFunctionList || getFunctionList(&list) != CKR_OK) return nullptr;
    return list;
  }
  void release(CK_FUNCTION_LIST* list) {
    const std::lock_guard lock(mutex);
    idle.push_back(list);
  }
};

// Shared with every host, so that it outlives them whatever order this library's statics go
// in: unloading p11-kit's client frees its instances.
const std::shared_ptr<ClientLibrary>& clientLibrary() {
  static const auto client = std::make_shared<ClientLibrary>();
  return client;
}

std::string signalText(int signal) {
  const char* name = sigabbrev_np(signal);
  const char* description = sigdescr_np(signal);
  return "signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name : " (") +
         (description ? std::string(", ") + description : "") + ")";
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Blocks SIGPIPE on the calling thread while p11-kit writes to a host that may be gone (it
// writes without MSG_NOSIGNAL), and takes back a SIGPIPE the write raised, so the program
// need not ignore the signal.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlock() {
    if (failed_) {
      sigset_t pending;
      const timespec none{};
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
        sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void failed() { failed_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool failed_ = false;
};

}  // namespace

// The host process as the component sees it, and the thread that watches it: it accepts the
// host's diagnostics connection (learning its process from the peer credentials), turns what
// arrives there into diagnostic lines, notices the host's end through a pidfd, and kills the
// host when a call's deadline passes.
struct ModuleHost::State {
  std::string module;
  std::shared_ptr<ClientLibrary> library = clientLibrary();
  CK_FUNCTION_LIST* client = nullptr;
  FileDescriptor listener;
  FileDescriptor diagnostics;
  FileDescriptor process;
  FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::string partialLine;
  std::thread watcher;

  mutable std::mutex mutex;
  std::condition_variable callsDone;
  std::condition_variable endNoted;
  std::optional<Clock::time_point> deadline;
  const char* call = nullptr;
  int callsInFlight = 0;
  bool watcherIdle = false;
  bool stopping = false;
  bool releasing = false;
  bool killRequested = false;
  bool timedOut = false;
  bool fatalReported = false;  // the host wrote that a signal ended it
  bool endReported = false;
  bool diagnosticsClosed = false;
  std::atomic<bool> ended{false};

  ~State() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    notify();
    if (watcher.joinable()) watcher.join();
  }

  void notify() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
  }

  // Called with `mutex` held.
  void killLocked() {
    killRequested = true;
    if (process && !ended) ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
  }

  void arm(const char* name, Clock::duration limit) {
    const std::lock_guard lock(mutex);
    ++callsInFlight;
    call = name;
    deadline = Clock::now() + limit;
    if (watcherIdle) notify();
  }
  void disarm() {
    const std::lock_guard lock(mutex);
    deadline.reset();
    if (--callsInFlight == 0) callsDone.notify_all();
  }

  // Ends the host as asked and waits for its end, so that p11-kit's client, which looks for
  // its child's end in steps of 100 ms, finds it ended; then lets the client disconnect
  // when it counts itself initialised. A call still running on another thread (a program
  // ending under it) returns once the host is gone.
  void release(bool clientInitialised) {
    {
      std::unique_lock lock(mutex);
      releasing = true;
      killLocked();
      callsDone.wait(lock, [&] { return callsInFlight == 0; });
      endNoted.wait_for(lock, std::chrono::seconds(2), [&] { return endReported || !process; });
    }
    if (clientInitialised) {
      SigpipeBlock block;
      block.failed();
      client->C_Finalize(nullptr);
    }
  }

  bool usable() const { return !ended && !killed(); }
  // After a call that answered CKR_DEVICE_ERROR: whether the host is gone, told once the
  // watcher has reported how, so the line is in the log before the call's answer and the end
  // is never taken for the release that follows. A host whose end has begun has closed its
  // diagnostics socket too; a module that answered so itself keeps its host, which costs
  // this short look on a rare answer.
  bool gone() {
    std::unique_lock lock(mutex);
    if (!endNoted.wait_for(lock, std::chrono::milliseconds(50),
                           [&] { return endReported || diagnosticsClosed || timedOut; })) {
      return false;
    }
    return endNoted.wait_for(lock, std::chrono::seconds(2), [&] { return endReported; });
  }
  bool killed() const {
    const std::lock_guard lock(mutex);
    return timedOut;
  }

  void emitLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    if (line.rfind(pkcs11host::kFatalSignalPrefix, 0) == 0) fatalReported = true;
    diagnose(module + ": " + std::string(line.substr(0, kMaxLineBytes)));
  }

  // False when nothing more can be read now.
  bool readDiagnostics() {
    char buffer[4096];
    const ssize_t got = ::read(diagnostics.get(), buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
      emitLine(partialLine);
      partialLine.clear();
      const std::lock_guard lock(mutex);
      diagnostics.reset();
      diagnosticsClosed = true;
      endNoted.notify_all();
      return false;
    }
    partialLine.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = partialLine.find('\n', start)) != std::string::npos;
         start = end + 1) {
      emitLine(std::string_view(partialLine).substr(start, end - start));
    }
    partialLine.erase(0, start);
    if (partialLine.size() > kMaxLineBytes) {
      emitLine(partialLine);
      partialLine.clear();
    }
    return true;
  }

  // Only the host this instance started may connect: same user, and a child of this process.
  void acceptHost() {
    FileDescriptor connection(
        ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid() || parentOf(peer.pid) != ::getpid()) {
      return;
    }
    FileDescriptor pidfd(pidfdOpen(peer.pid));
    if (!pidfd) return;
    const std::lock_guard lock(mutex);
    process = std::move(pidfd);
    diagnostics = std::move(connection);
    listener.reset();
    if (killRequested) killLocked();
  }

  static pid_t parentOf(pid_t child) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::atoi(line.c_str() + 5));
    }
    return -1;
  }

  void hostEnded() {
    siginfo_t info{};
    const bool known = ::waitid(static_cast<idtype_t>(P_PIDFD), process.get(), &info,
                                WEXITED | WNOWAIT | WNOHANG) == 0 &&
                       info.si_pid != 0;
    std::unique_lock lock(mutex);
    ended = true;
    process.reset();
    const bool asked = releasing;
    const bool timeout = timedOut;
    const std::string lastCall = call ? call : "a call";
    lock.unlock();
    reportEnd(known, info, asked, timeout, lastCall);
    lock.lock();
    endReported = true;
    endNoted.notify_all();
  }

  void reportEnd(bool known, const siginfo_t& info, bool asked, bool timeout,
                 const std::string& lastCall) {
    if (timeout) {
      diagnose(module + ": " + lastCall + " did not answer within " +
               std::to_string(moduleCallSeconds()) + " s; its module host was killed");
      return;
    }
    std::string how;
    if (known && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) {
      how = "was ended by " + signalText(info.si_status);
    } else if (known && info.si_code == CLD_EXITED && info.si_status != 0) {
      how = "exited with status " + std::to_string(info.si_status);
    } else if (!known && fatalReported) {
      how = "ended";
    }
    if (asked || how.empty()) return;
    recordCrash(module);
    diagnose(module + ": its module host " + how + " in " + lastCall +
             "; the card session is lost");
  }

  void watch() {
    while (true) {
      int timeout = -1;
      {
        const std::lock_guard lock(mutex);
        if (stopping) break;
        if (deadline) {
          const auto left = *deadline - Clock::now();
          if (left <= Clock::duration::zero()) {
            timedOut = true;
            deadline.reset();
            killLocked();
          } else {
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
          }
        }
        watcherIdle = !deadline;
      }
      pollfd fds[3] = {{wake.get(), POLLIN, 0}};
      nfds_t count = 1;
      const int source = listener ? listener.get() : diagnostics.get();
      if (source >= 0) fds[count++] = {source, POLLIN, 0};
      if (process) fds[count++] = {process.get(), POLLIN, 0};
      if (::poll(fds, count, timeout) <= 0) continue;
      if (fds[0].revents) {
        std::uint64_t drained;
        [[maybe_unused]] const auto got = ::read(wake.get(), &drained, sizeof drained);
      }
      for (nfds_t i = 1; i < count; ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == listener.get()) {
          acceptHost();
        } else if (fds[i].fd == diagnostics.get()) {
          readDiagnostics();
        } else if (fds[i].fd == process.get()) {
          // What the host wrote before it ended is read first.
          while (diagnostics && readDiagnostics()) {
          }
          hostEnded();
        }
      }
    }
    // A host that ended as this instance let it go still has its last lines read, and one
    // that ended on its own is still reported.
    while (diagnostics && readDiagnostics()) {
    }
    pollfd ended{process.get(), POLLIN, 0};
    if (process && ::poll(&ended, 1, 0) == 1) hostEnded();
  }
};

namespace {

// The one live host of this component instance, for the function list below.
std::atomic<ModuleHost::State*> g_active{nullptr};

template <typename Function>
struct Guarded;

template <typename... Args>
struct Guarded<CK_RV (*)(Args...)> {
  template <auto Member>
  static CK_RV call(const char* name, Args... args) {
    ModuleHost::State* host = g_active.load();
    if (!host) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!host->usable()) return CKR_DEVICE_ERROR;
    const auto function = host->client->*Member;
    if (!function) return CKR_FUNCTION_NOT_SUPPORTED;
    host->arm(name, std::chrono::seconds(moduleCallSeconds()));
    SigpipeBlock block;
    CK_RV rv = function(args...);
    if (rv != CKR_OK) block.failed();
    host->disarm();
    if (rv == CKR_DEVICE_ERROR) host->gone();
    return rv;
  }
};

CK_RV notOffered(...) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_FUNCTION_LIST makeGuardedList() {
  CK_FUNCTION_LIST list{};
  list.version = {2, 40};
  list.C_Initialize = [](CK_VOID_PTR) { return notOffered(); };
  list.C_Finalize = [](CK_VOID_PTR) { return notOffered(); };
  list.C_GetFunctionList = [](CK_FUNCTION_LIST_PTR_PTR) { return notOffered(); };
#define NUVAREL_GUARD(name)                                                   \
  list.name = [](auto... args) {                                              \
    return Guarded<CK_##name>::call<&CK_FUNCTION_LIST::name>(#name, args...); \
  };
  NUVAREL_PKCS11_FORWARDED(NUVAREL_GUARD)
#undef NUVAREL_GUARD
  return list;
}

CK_FUNCTION_LIST g_guarded = makeGuardedList();

std::string randomSocketName() {
  unsigned char bytes[12];
  platform::randomBytes(bytes, sizeof bytes);
  std::string name = "nuvarel-pkcs11-host-";
  char hex[3];
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name;
}

FileDescriptor listenAbstract(const std::string& name) {
  sockaddr_un address;
  const socklen_t length = pkcs11host::abstractAddress(name, address);
  if (length == 0) return {};
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    return {};
  }
  return fd;
}

}  // namespace

void setModuleCallSeconds(int seconds) {
  g_callSeconds = seconds >= 1 ? seconds : kDefaultCallSeconds;
}

int moduleCallSeconds() { return g_callSeconds; }

ModuleHost::ModuleHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<ModuleHost> ModuleHost::start(const std::string& path, CK_RV& rv) {
  rv = CKR_GENERAL_ERROR;
  if (g_active.load()) return nullptr;
  // The request is one field a line.
  if (path.find('\n') != std::string::npos) {
    rv = pkcs11host::kModuleMissing;
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->module = path;
  const std::string socketName = randomSocketName();
  state->listener = listenAbstract(socketName);
  state->client = state->library->acquire();
  if (!state->client) return nullptr;
  if (!state->listener || !state->wake) {
    state->library->release(state->client);
    return nullptr;
  }
  State* watched = state.get();
  state->watcher = std::thread([watched] { watched->watch(); });

  const std::string request = std::string(pkcs11host::kModuleKey) + "=" + path + "\n" +
                              pkcs11host::kDiagnosticsKey + "=" + socketName + "\n";
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  args.pReserved = const_cast<char*>(request.c_str());
  state->arm("C_Initialize", std::chrono::seconds(moduleCallSeconds()));
  {
    SigpipeBlock block;
    rv = state->client->C_Initialize(&args);
    if (rv != CKR_OK) block.failed();
  }
  state->disarm();
  if (rv != CKR_OK) {
    // p11-kit's client has ended and reaped a host that failed or crashed, but keeps one
    // whose module counts itself initialised already. A host that answered ends as asked;
    // one that crashed or timed out is reported.
    if (state->killed()) rv = CKR_DEVICE_ERROR;
    if (rv != CKR_DEVICE_ERROR) state->release(rv == CKR_CRYPTOKI_ALREADY_INITIALIZED);
    const auto library = state->library;
    CK_FUNCTION_LIST* client = state->client;
    state.reset();
    library->release(client);
    return nullptr;
  }
  g_active = state.get();
  return std::unique_ptr<ModuleHost>(new ModuleHost(std::move(state)));
}

ModuleHost::~ModuleHost() {
  g_active = nullptr;
  state_->release(true);
  const auto library = state_->library;
  CK_FUNCTION_LIST* client = state_->client;
  state_.reset();
  library->release(client);
}

CK_FUNCTION_LIST* ModuleHost::api() { return &g_guarded; }

}  // namespace pkcs11comp::token
