// The module host: serves one vendor PKCS#11 module to the token component over p11-kit's
// RPC on standard input and output, in a process of its own, so that a module that crashes,
// hangs or misbehaves costs only the session that uses it. p11-kit's client starts it; the
// module and the diagnostics socket come in C_Initialize (host_protocol.h).

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

#include "pkcs11host/confinement.h"
#include "pkcs11host/forwarding_module.h"
#include "pkcs11host/host_protocol.h"
#include "pkcs11host/remote_serve.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

// Says which signal ends the host (its parent may reap it before it can ask), then lets the
// signal end it. Only async-signal-safe calls.
void reportFatal(int signal) {
  char line[64];
  std::size_t length = sizeof pkcs11host::kFatalSignalPrefix - 1;
  std::memcpy(line, pkcs11host::kFatalSignalPrefix, length);
  char digits[8];
  int count = 0;
  for (int value = signal; value > 0 && count < 8; value /= 10) digits[count++] = '0' + value % 10;
  while (count > 0) line[length++] = digits[--count];
  line[length++] = '\n';
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, length);
  ::raise(signal);
}

void reportFatalSignals() {
  struct sigaction action {};
  action.sa_handler = reportFatal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

// A host stuck inside its module never reads its socket again: it ends when the component's
// end of the socket closes, whatever the module does.
void* endOnHangUp(void*) {
  pollfd watched{STDIN_FILENO, POLLRDHUP, 0};
  while (::poll(&watched, 1, -1) < 0) {
  }
  ::_exit(0);
}

}  // namespace

int main() {
  // Ends with the thread that started it (the session's); one gone before this line is seen
  // by the hang-up watch.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 1;
  // A peer gone mid-answer ends the host through the hang-up watch, not through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  reportFatalSignals();
  pthread_t watch;
  if (::pthread_create(&watch, nullptr, endOnHangUp, nullptr) != 0) return 1;
  ::pthread_detach(watch);
  pkcs11host::prepareConfinement();
  return pkcs11host::serveModule(pkcs11host::forwardingModule(), STDIN_FILENO, STDOUT_FILENO);
}
