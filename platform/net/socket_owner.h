#pragma once
// The account that owns the peer's end of an accepted loopback TCP connection. Any account on
// the machine can connect to 127.0.0.1, so a server that serves one user asks the kernel whose
// socket the other end is: the socket diagnostics (NETLINK_SOCK_DIAG, inet_diag) look up the
// peer's socket by its 4-tuple and report its owner; /proc/net/tcp is read where the netlink
// lookup is not available.

#include <sys/types.h>

#include <optional>

#include "platform/file_descriptor.h"

namespace platform {

class SocketOwnerLookup {
 public:
  // Opens the diagnostics socket once; without one, every lookup reads /proc/net/tcp.
  SocketOwnerLookup();

  // The uid owning the peer's socket of `connected`, an IPv4 TCP socket whose peer is on this
  // machine; nullopt when neither source knows it (the peer is gone, or not local).
  std::optional<uid_t> peerOwner(int connected);

  // The two sources on their own, for tests.
  std::optional<uid_t> peerOwnerFromDiagnostics(int connected);
  static std::optional<uid_t> peerOwnerFromProcTable(int connected);

 private:
  FileDescriptor diagnostics_;
};

}  // namespace platform
