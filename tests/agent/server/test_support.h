#pragma once
// Helpers of the server suites: free loopback ports, a blocking TLS client, file reading.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"
#include "platform/ossl.h"

namespace agent::testing {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How many times `part` occurs in `text`.
inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A socket bound to 127.0.0.1:port, listening when asked; empty when the port is taken.
// `shared` sets SO_REUSEADDR first, as the agent does, so that it may join the ports a
// HeldPortTriple holds.
inline platform::FileDescriptor bindLoopback(std::uint16_t port, bool listening,
                                             bool shared = false) {
  platform::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (shared) setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listening && listen(socket.get(), 1) != 0)) {
    return {};
  }
  return socket;
}

// Ports are drawn below the kernel's ephemeral range (32768-60999), which outgoing connections
// of every test running beside this one take from.
inline std::uint16_t randomTestPort() {
  static std::mt19937 random(std::random_device{}());
  constexpr unsigned kLowest = 20000;
  constexpr unsigned kAboveHighest = 32768 - 2;  // room for the two next ports
  return static_cast<std::uint16_t>(kLowest + random() % (kAboveHighest - kLowest));
}

// The first of three consecutive loopback ports that are free now, for a listener that this
// process binds at once.
inline std::uint16_t freePortTriple() {
  for (;;) {
    const std::uint16_t port = randomTestPort();
    if (bindLoopback(port, false) && bindLoopback(port + 1, false) &&
        bindLoopback(port + 2, false)) {
      return port;
    }
  }
}

// Three consecutive loopback ports held for another process (the agent) until this object
// goes: each is bound, not listening, and SO_REUSEADDR is set after the bind. The agent, which
// sets it too, can bind and listen on them; another picker's probe, without it, finds them
// taken, so suites that ctest runs side by side never pick the same ports.
class HeldPortTriple {
 public:
  HeldPortTriple() {
    for (;;) {
      base_ = randomTestPort();
      bool all = true;
      for (int i = 0; i < 3 && all; ++i) {
        held_[i] = bindLoopback(static_cast<std::uint16_t>(base_ + i), false);
        all = bool(held_[i]);
      }
      if (!all) continue;
      const int on = 1;
      for (auto& socket : held_) setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      return;
    }
  }
  std::uint16_t base() const { return base_; }

 private:
  std::uint16_t base_ = 0;
  platform::FileDescriptor held_[3];
};

// `receiveBuffer`, when not 0, makes the client's receive buffer that small (a slow reader).
inline platform::FileDescriptor connectLoopback(std::uint16_t port, int receiveBuffer = 0) {
  platform::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receiveBuffer != 0) {
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  timeval timeout{10, 0};  // a broken server fails the test instead of hanging it
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return socket;
}

// A blocking TLS client that does not check the server's certificate.
class TlsClient {
 public:
  bool connect(std::uint16_t port, int receiveBuffer = 0) {
    context_.reset(SSL_CTX_new(TLS_client_method()));
    socket_ = connectLoopback(port, receiveBuffer);
    if (!context_ || !socket_) return false;
    tls_.reset(SSL_new(context_.get()));
    SSL_set_fd(tls_.get(), socket_.get());
    return SSL_connect(tls_.get()) == 1;
  }
  bool send(std::string_view data) {
    return SSL_write(tls_.get(), data.data(), static_cast<int>(data.size())) ==
           static_cast<int>(data.size());
  }
  // Each piece in a TLS record of its own, all of them in one TCP segment when they fit.
  bool sendInOneSegment(std::initializer_list<std::string_view> pieces) {
    int cork = 1;
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    bool sent = true;
    for (const std::string_view piece : pieces) sent = sent && send(piece);
    cork = 0;
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    return sent;
  }
  // One response: its header block and the Content-Length bytes after it. Empty when the
  // connection ends first.
  std::string readResponse() {
    for (;;) {
      const auto headerEnd = buffer_.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        const auto lengthAt = buffer_.find("Content-Length: ");
        const std::size_t length =
            lengthAt < headerEnd ? std::stoul(buffer_.substr(lengthAt + 16)) : 0;
        if (buffer_.size() >= headerEnd + 4 + length) {
          std::string response = buffer_.substr(0, headerEnd + 4 + length);
          buffer_.erase(0, response.size());
          return response;
        }
      }
      if (!readMore()) return {};
    }
  }
  // True when the server ends the connection (TLS close or TCP end) before sending more.
  bool endsWithoutData() { return buffer_.empty() && !readMore() && buffer_.empty(); }
  // Reads whatever comes until the server ends the connection; false when the read timed out
  // instead (the connection is still open).
  bool readsToTheEnd() {
    buffer_.clear();
    while (readMore()) buffer_.clear();
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }

 private:
  bool readMore() {
    char block[4096];
    errno = 0;
    const int n = SSL_read(tls_.get(), block, sizeof block);
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    buffer_.append(block, static_cast<std::size_t>(n));
    return true;
  }

  ossl::Ptr<SSL_CTX> context_;
  platform::FileDescriptor socket_;
  ossl::Ptr<SSL> tls_;  // freed before the socket closes
  std::string buffer_;
};

// The body of a bridge response: what follows the header block.
inline std::string bodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace agent::testing
