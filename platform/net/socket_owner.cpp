#include "platform/net/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {
namespace {

struct Endpoints {
  sockaddr_in local{};
  sockaddr_in peer{};
};

// Other address families are refused, because both lookups handle IPv4 only.
std::optional<Endpoints> endpointsOf(int connected) {
  Endpoints ends;
  socklen_t size = sizeof ends.local;
  if (::getsockname(connected, reinterpret_cast<sockaddr*>(&ends.local), &size) != 0 ||
      ends.local.sin_family != AF_INET) {
    return std::nullopt;
  }
  size = sizeof ends.peer;
  if (::getpeername(connected, reinterpret_cast<sockaddr*>(&ends.peer), &size) != 0 ||
      ends.peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ends;
}

// "0100007F:AD28" as /proc/net/tcp prints an IPv4 address (the raw 32 bits) and a port.
std::string procEndpoint(const sockaddr_in& address) {
  // Eight digits, a colon, four digits and the closing zero take 14 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
  return text;
}

}  // namespace

SocketOwnerLookup::SocketOwnerLookup()
    : diagnostics_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
  // Not fatal: without the netlink socket each lookup goes straight to the table.
  if (!diagnostics_) return;
  // A reply that never comes (an odd kernel) must not hold the caller: the lookup then falls
  // back to the table.
  const timeval wait{0, 200000};
  ::setsockopt(diagnostics_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

std::optional<uid_t> SocketOwnerLookup::peerOwner(int connected) {
  // No answer of any kind, a refusal by the kernel as well as a timeout, leads on to the table.
  if (auto owner = peerOwnerFromDiagnostics(connected)) return owner;
  return peerOwnerFromProcTable(connected);
}

std::optional<uid_t> SocketOwnerLookup::peerOwnerFromDiagnostics(int connected) {
  if (!diagnostics_) return std::nullopt;
  const auto ends = endpointsOf(connected);
  if (!ends) return std::nullopt;

  // One socket by its exact 4-tuple, seen from the peer: its source is our peer's address.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  static std::uint32_t sequence = 0;
  message.header.nlmsg_seq = ++sequence;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = ends->peer.sin_port;
  message.request.id.idiag_dport = ends->local.sin_port;
  message.request.id.idiag_src[0] = ends->peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = ends->local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diagnostics_.get(), &message, sizeof message, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    const ssize_t received = ::recv(diagnostics_.get(), reply, sizeof reply, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return std::nullopt;
    // Wider than the 32-bit unsigned lengths NLMSG_OK compares it with, yet still signed: the
    // count may go below zero when the last message is cut short.
    std::int64_t remaining = received;
    for (auto* part = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(part, remaining);
         part = NLMSG_NEXT(part, remaining)) {
      // A late reply to an earlier, timed-out request is not this one's answer.
      if (part->nlmsg_seq != message.header.nlmsg_seq) continue;
      if (part->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          part->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;  // NLMSG_ERROR: no such socket, or no lookup by tuple here
      }
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
      if (found->id.idiag_sport != ends->peer.sin_port ||
          found->id.idiag_dport != ends->local.sin_port) {
        return std::nullopt;
      }
      return static_cast<uid_t>(found->idiag_uid);
    }
  }
}

std::optional<uid_t> SocketOwnerLookup::peerOwnerFromProcTable(int connected) {
  const auto ends = endpointsOf(connected);
  if (!ends) return std::nullopt;
  // The row wanted is the peer's, so the ends are swapped: its local column shows our peer. For a
  // peer at port 44328 that column ends in AD28.
  const std::string source = procEndpoint(ends->peer);
  const std::string destination = procEndpoint(ends->local);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    char slot[16], local[32], remote[32], state[8], queues[32], timer[32], retransmits[16];
    unsigned long uid = 0;
    // Each width is one less than its buffer, leaving room for the closing zero. The uid is the
    // eighth field, so a line with fewer conversions is skipped.
    if (std::sscanf(line.c_str(), "%15s %31s %31s %7s %31s %31s %15s %lu", slot, local, remote,
                    state, queues, timer, retransmits, &uid) != 8) {
      continue;
    }
    if (source == local && destination == remote) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace platform
