// The owner of a loopback connection's other end, from both sources, for a connection this
// process made to itself; and none for a socket that is not a connected IPv4 one.

#include "platform/net/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

struct LoopbackPair {
  FileDescriptor listening, client, accepted;
};

LoopbackPair connectToSelf() {
  LoopbackPair pair;
  pair.listening.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(pair.listening.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::listen(pair.listening.get(), 1), 0);
  EXPECT_EQ(::getsockname(pair.listening.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  pair.client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  pair.accepted.reset(::accept4(pair.listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return pair;
}

TEST(SocketOwner, BothSourcesNameTheAccountOfThePeersSocket) {
  const LoopbackPair pair = connectToSelf();
  ASSERT_TRUE(pair.accepted);
  SocketOwnerLookup lookup;
  EXPECT_EQ(lookup.peerOwnerFromDiagnostics(pair.accepted.get()), ::geteuid());
  EXPECT_EQ(SocketOwnerLookup::peerOwnerFromProcTable(pair.accepted.get()), ::geteuid());
  EXPECT_EQ(lookup.peerOwner(pair.accepted.get()), ::geteuid());
  // Asked again on the same diagnostics socket, as the listener does for every connection.
  EXPECT_EQ(lookup.peerOwner(pair.client.get()), ::geteuid());
}

TEST(SocketOwner, NoOwnerForASocketThatIsNotAConnectedIpv4One) {
  LoopbackPair pair = connectToSelf();
  ASSERT_TRUE(pair.accepted);
  SocketOwnerLookup lookup;
  EXPECT_EQ(lookup.peerOwner(pair.listening.get()), std::nullopt);
  const FileDescriptor datagram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(lookup.peerOwner(datagram.get()), std::nullopt);
}

}  // namespace
}  // namespace platform
