#pragma once
// Paths a page may name that are no regular files, for checking that every operation answers
// them at once: a FIFO without a writer (blocks an open), a listening socket, character
// devices that block (/dev/ptmx) or never end (/dev/zero), a folder; and a /proc file, regular
// but reporting size 0 while it has content. And a watchdog that ends the test process when a call
// hangs, naming it, so a hang fails the test run rather than stalling it.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nuvarel::test_support {

struct HostilePath {
  std::string name;
  std::string path;
};

class HostileFiles {
 public:
  // Makes the FIFO and the socket in `folder`.
  explicit HostileFiles(const std::string& folder) {
    const std::string fifo = folder + "/fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    const std::string socketPath = folder + "/socket";
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(socket_, 1)) {
      throw std::runtime_error("cannot make a listening socket");
    }
    paths_ = {{"fifo", fifo},
              {"socket", socketPath},
              {"/dev/zero", "/dev/zero"},
              {"/dev/ptmx", "/dev/ptmx"},
              {"folder", folder}};
  }
  ~HostileFiles() {
    if (socket_ >= 0) ::close(socket_);
  }
  HostileFiles(const HostileFiles&) = delete;
  HostileFiles& operator=(const HostileFiles&) = delete;

  // The paths that are no regular files.
  const std::vector<HostilePath>& paths() const { return paths_; }
  // All of them with the /proc file.
  std::vector<HostilePath> withProcFile() const {
    std::vector<HostilePath> all = paths_;
    all.push_back({"/proc file", kProcFile});
    return all;
  }

  static constexpr const char* kProcFile = "/proc/self/status";

 private:
  int socket_ = -1;
  std::vector<HostilePath> paths_;
};

// Aborts the process unless destroyed within `limit`: a call that hangs is reported by name.
// The limit is far above what the call needs, so a loaded machine never trips it.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(20))
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "hung: %s\n", what_.c_str());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace nuvarel::test_support
