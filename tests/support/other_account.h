#pragma once
// A second local account for the test's lifetime, made with useradd and removed with userdel:
// what another user of the machine can do, done as that user (setpriv), and files that really
// belong to someone else. Making one needs root, as CI runs the tests.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/command.h"

namespace nuvarel::test_support {

class OtherAccount {
 public:
  // Empty (uid() "") when this machine does not let the test make accounts (not root).
  OtherAccount() : name_("nvr-peer-" + std::to_string(::getpid()) + "-" + std::to_string(next())) {
    // useradd waits for nobody: another suite's useradd holding /etc/passwd makes it fail.
    for (int attempt = 0; attempt < 20; ++attempt) {
      bool made = false;
      run("useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " 2>&1", &made);
      if (made) {
        uid_ = run("id -u " + name_ + " 2>/dev/null");
        while (!uid_.empty() && uid_.back() == '\n') uid_.pop_back();
        return;
      }
      if (::geteuid() != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  ~OtherAccount() {
    for (int attempt = 0; !uid_.empty() && attempt < 20; ++attempt) {
      bool removed = false;
      run("userdel " + name_ + " 2>&1", &removed);
      if (removed) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  OtherAccount(const OtherAccount&) = delete;
  OtherAccount& operator=(const OtherAccount&) = delete;

  const std::string& name() const { return name_; }
  const std::string& uid() const { return uid_; }
  uid_t id() const { return static_cast<uid_t>(std::strtoul(uid_.c_str(), nullptr, 10)); }
  // `command` run as this account.
  std::string asAccount(const std::string& command) const {
    return "setpriv --reuid=" + name_ + " --regid=" + name_ + " --clear-groups " + command;
  }

 private:
  static int next() {
    static int count = 0;
    return count++;
  }

  std::string name_;
  std::string uid_;
};

}  // namespace nuvarel::test_support
