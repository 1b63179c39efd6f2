/*
 * Serves one-line requests over a Unix stream socket and, for the other side, sends such a request
 * and waits for its answer. The constructor binds the socket and hooks it to the GLib loop; an
 * accepted connection is checked for its user, read for one line, passed to the handler, answered
 * and closed. Asking needs no object: it opens its own socket and uses the same line helpers.
 */
#include "agent/app/instance_channel.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace agent {
namespace {

// Bounds what readLine collects from a peer that never sends a newline.
constexpr std::size_t kLongestLine = 256;

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero as well, so one exactly as long as sun_path is
  // already refused.
  if (path.size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void setTimeouts(int socket, int milliseconds) {
  // tv_usec must stay below one million: 2000 ms becomes 2 s and 0 us, 200 ms becomes 0 s and
  // 200000 us.
  const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// One line, up to kLongestLine bytes, without its "\n".
std::optional<std::string> readLine(int socket) {
  std::string line;
  char block[64];
  while (line.size() < kLongestLine) {
    const ssize_t got = ::recv(socket, block, sizeof block, 0);
    if (got < 0 && errno == EINTR) continue;
    // Covers a closed connection, an error and an expired timeout alike; a line cut short before
    // its newline is dropped.
    if (got <= 0) break;
    line.append(block, static_cast<std::size_t>(got));
    const auto end = line.find('\n');
    if (end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

void sendAll(int socket, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which ends the
    // process by default.
    const ssize_t sent = ::send(socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace

InstanceChannel::InstanceChannel(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
  const sockaddr_un address = addressOf(path_);
  socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_) throw std::system_error(errno, std::generic_category(), "socket");
  ::unlink(path_.c_str());
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_.get(), 4) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind " + path_);
  }
  // The loop keeps a bare pointer to this object, so the destructor must remove the watch before
  // the members go.
  watch_ = g_unix_fd_add(socket_.get(), G_IO_IN, onConnection, this);
}

InstanceChannel::~InstanceChannel() {
  g_source_remove(watch_);
  ::unlink(path_.c_str());
}

gboolean InstanceChannel::onConnection(gint socket, GIOCondition, gpointer self) {
  // Accepted sockets do not inherit SOCK_NONBLOCK from the listener, so the timeouts set in
  // answer() take effect on this one.
  const platform::FileDescriptor client(::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC));
  if (client) static_cast<const InstanceChannel*>(self)->answer(client.get());
  return G_SOURCE_CONTINUE;
}

void InstanceChannel::answer(int client) const {
  // The runtime folder is the user's own, but a socket answers whoever reaches it: check.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
    return;
  }
  // A short wait only: the agent's one loop stops while it reads.
  setTimeouts(client, 200);
  const std::optional<std::string> request = readLine(client);
  if (!request) return;
  sendAll(client, handler_(*request) + "\n");
}

std::optional<std::string> InstanceChannel::ask(const std::string& path, std::string_view request) {
  const sockaddr_un address = addressOf(path);
  const platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  setTimeouts(socket.get(), 2000);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  sendAll(socket.get(), std::string(request) + "\n");
  return readLine(socket.get());
}

}  // namespace agent
