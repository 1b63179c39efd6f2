#pragma once
// The real card stack for tests: virtual cards made by tests/support/card/make-card-fixture.sh
// and a private pcscd with them in its vpcd readers, started by card-stack.sh for the life
// of a CardStack. The stack's socket is set as PCSCLITE_CSOCK_NAME in this process, so
// OpenSC here and in the agents it starts reaches it.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace nuvarel::test_support {

inline std::string sourceFile(const std::string& path) {
  const char* source = std::getenv("NUVAREL_SOURCE_DIR");
  return std::string(source ? source : ".") + "/" + path;
}

// A card's content: a CA and three certificates with their keys (auth, sign, encrypt), the
// first one's common name `name` being the card's token label, in a folder of its own.
class CardFixture {
 public:
  CardFixture(const std::string& name, const std::string& pin) : name_(name), pin_(pin) {
    bool ok = false;
    const std::string output =
        run(sourceFile("tests/support/card/make-card-fixture.sh") + " '" + folder_.path() +
                "' --pin '" + pin + "' --name '" + name + "' 2>&1",
            &ok);
    if (!ok) throw std::runtime_error("the card fixture could not be made:\n" + output);
  }

  const std::string& path() const { return folder_.path(); }
  // ca.crt.pem, sign.crt.pem, sign.crt.der, encrypt.crt.pem, auth.crt.pem, ...
  std::string file(const std::string& name) const { return folder_.file(name); }
  const std::string& name() const { return name_; }
  const std::string& pin() const { return pin_; }

 private:
  TempFolder folder_;
  std::string name_;
  std::string pin_;
};

class CardStack {
 public:
  // Card i of `cards` sits in reader i (vpcd's ports 35963 and 35964). The program is the
  // built virtual card, `virtualCard`.
  CardStack(const std::string& virtualCard, const std::vector<const CardFixture*>& cards) {
    std::string command = script() + " start '" + dir() + "' --program '" + virtualCard +
                          "' --owner " + std::to_string(getpid());
    for (const CardFixture* card : cards) command += " --card '" + card->path() + "'";
    bool ok = false;
    const std::string output = run(command + " 2>&1", &ok);
    if (!ok) throw std::runtime_error("the card stack did not start:\n" + output);
    setenv("PCSCLITE_CSOCK_NAME", socket().c_str(), 1);
  }
  ~CardStack() { stop(); }
  CardStack(const CardStack&) = delete;
  CardStack& operator=(const CardStack&) = delete;

  // Ends every process of the stack (stop() again does nothing).
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    unsetenv("PCSCLITE_CSOCK_NAME");
    run(script() + " stop '" + dir() + "' >/dev/null 2>&1");
  }

  std::string dir() const { return folder_.file("stack"); }
  std::string socket() const { return dir() + "/pcscd/pcscd.comm"; }
  // The environment a shell command needs to reach the stack.
  std::string environment() const { return "PCSCLITE_CSOCK_NAME='" + socket() + "' "; }

  // Sends a command to card `card` (1 or 2) and returns its answer (see virtual_card.cpp):
  // insert, remove, reset-tries, freeze, freeze-sign, wait-held, thaw, status.
  std::string command(int card, const std::string& text) const {
    platform::FileDescriptor control(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir() + "/card" + std::to_string(card) + ".ctl";
    std::memcpy(address.sun_path, path.c_str(),
                std::min(path.size() + 1, sizeof address.sun_path - 1));
    if (::connect(control.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
      return "error no card " + std::to_string(card);
    }
    timeval timeout{30, 0};  // a card that never answers fails the test instead of hanging it
    setsockopt(control.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string line = text + "\n";
    ::send(control.get(), line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    for (char c; ::recv(control.get(), &c, 1, 0) == 1 && c != '\n';) answer += c;
    return answer;
  }

  // Processes that are still part of the stack: those whose command line names its folder.
  std::vector<int> processes() const {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string statLine;
      std::getline(stat, statLine);
      const auto state = statLine.rfind(") ");
      if (state == std::string::npos || statLine[state + 2] == 'Z') continue;
      std::ifstream in(entry.path() / "cmdline");
      std::string commandLine((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      if (commandLine.find(dir()) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
  }

 private:
  static std::string script() { return sourceFile("tests/support/card/card-stack.sh"); }

  TempFolder folder_;
  bool stopped_ = false;
};

}  // namespace nuvarel::test_support
