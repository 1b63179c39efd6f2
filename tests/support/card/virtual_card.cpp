// A smart card for the real card stack: libcacard emulates a CAC card from an NSS database,
// and this program puts it into a vpcd reader of pcscd by speaking vpcd's TCP framing (each
// message a 2-byte big-endian length and its bytes; a 1-byte message is a control code).
// The card is "in the reader" while the connection stands.
//
// libcacard keeps no PIN tries counter, so the card keeps one here, as a real card does:
// VERIFY answers 63Cx with the tries left after a wrong PIN and 6983 once they are spent;
// the right PIN gives back every try.
//
// A control socket (a Unix stream socket, one command a line, one answer a line) moves the
// card:
//   insert       put the card in; answered "ok" once pcscd has powered it up
//   remove       pull it out; answered "ok" once the connection is closed
//   reset-tries  give the PIN its full tries again
//   freeze       hold the next APDUs unanswered, as a card busy with a long operation
//   freeze-sign  the same from the next signature (or decryption) APDU on
//   wait-held    answered "ok" once the frozen card holds an APDU
//   thaw         answer the held APDU and go on as before
//   status       "inserted|removed tries=N"
//
// Usage: virtual-card --db DIR --nicknames A,B,C --port N --control PATH
//        virtual-card send PATH COMMAND    one command; prints the answer, status 0 on "ok"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libcacard.h>
}

#include "platform/file_descriptor.h"

namespace {

using platform::FileDescriptor;

constexpr unsigned char kPowerOff = 0, kPowerOn = 1, kReset = 2, kGetAtr = 4;
constexpr unsigned char kVerify = 0x20;
constexpr unsigned char kSign = 0x42;  // the card's private-key operation, signing or decrypting
constexpr int kTries = 3;              // of the PIN, as on most cards

struct Options {
  std::string database;
  std::string nicknames;
  std::uint16_t port = 35963;
  std::string control;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value of " + name);
    const std::string value = argv[++i];
    if (name == "--db") {
      options.database = value;
    } else if (name == "--nicknames") {
      options.nicknames = value;
    } else if (name == "--port") {
      options.port = static_cast<std::uint16_t>(std::stoi(value));
    } else if (name == "--control") {
      options.control = value;
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (options.database.empty() || options.nicknames.empty() || options.control.empty()) {
    throw std::runtime_error("--db, --nicknames and --control are needed");
  }
  return options;
}

// The card itself: libcacard behind the PIN tries counter.
class Card {
 public:
  explicit Card(const Options& options) {
    const std::string arguments = "db=\"sql:" + options.database +
                                  "\" use_hw=no soft=(,Reader,CAC,," + options.nicknames + ")";
    VCardEmulOptions* emulation = vcard_emul_options(arguments.c_str());
    if (emulation == nullptr || vcard_emul_init(emulation) != VCARD_EMUL_OK) {
      throw std::runtime_error("libcacard refused " + arguments);
    }
    reader_ = vreader_get_reader_by_name("Reader");
    if (reader_ == nullptr) throw std::runtime_error("libcacard made no reader");
    powerOn();
  }
  ~Card() { vreader_free(reader_); }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // vpcd asks for the ATR to see whether the card is still there, several times a second:
  // that must not reset the card, which would log it out.
  const std::vector<unsigned char>& atr() const { return atr_; }
  // Power off and on both end the card's login, as on a real card.
  void powerOff() { vreader_power_off(reader_); }
  void powerOn() {
    unsigned char buffer[64];
    int length = sizeof buffer;
    vreader_power_on(reader_, buffer, &length);
    atr_.assign(buffer, buffer + length);
  }

  std::vector<unsigned char> transmit(std::vector<unsigned char> apdu) {
    const bool verify = apdu.size() >= 4 && apdu[1] == kVerify;
    const bool withPin = verify && apdu.size() > 5 && apdu[4] != 0;
    if (verify && tries_ == 0) return {0x69, 0x83};
    std::vector<unsigned char> answer = exchange(apdu);
    if (!verify || answer.size() < 2) return answer;
    const bool accepted = answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
    if (accepted) {
      if (withPin) tries_ = kTries;
      return answer;
    }
    // A wrong PIN spends a try and says how many are left, the last one too (63C0); from
    // then on the PIN is blocked (6983, above).
    if (withPin) --tries_;
    return {0x63, static_cast<unsigned char>(0xC0 | (tries_ & 0x0F))};
  }

  void resetTries() { tries_ = kTries; }
  int tries() const { return tries_; }

 private:
  std::vector<unsigned char> exchange(std::vector<unsigned char>& apdu) {
    std::vector<unsigned char> answer(65536 + 2);  // the longest answer an APDU can have
    int length = static_cast<int>(answer.size());
    if (vreader_xfr_bytes(reader_, apdu.data(), static_cast<int>(apdu.size()), answer.data(),
                          &length) != VREADER_OK) {
      return {0x6F, 0x00};
    }
    answer.resize(static_cast<std::size_t>(length));
    return answer;
  }

  VReader* reader_ = nullptr;
  std::vector<unsigned char> atr_;
  int tries_ = kTries;
};

bool readExactly(int fd, unsigned char* data, std::size_t size) {
  while (size > 0) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// One message, length and body in one write: vpcd's side then needs no delayed ACK.
bool sendMessage(int fd, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> message{static_cast<unsigned char>(body.size() >> 8),
                                     static_cast<unsigned char>(body.size() & 0xFF)};
  message.insert(message.end(), body.begin(), body.end());
  return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(message.size());
}

FileDescriptor connectReader(std::uint16_t port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  const int on = 1;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("control path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

FileDescriptor listenControl(const std::string& path) {
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = unixAddress(path);
  ::unlink(path.c_str());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 8) != 0) {
    throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
  }
  return socket;
}

class Server {
 public:
  Server(const Options& options)
      : options_(options), card_(options), control_(listenControl(options.control)) {}

  void run() {
    for (;;) {
      if (wanted_ && !reader_) reader_ = connectReader(options_.port);
      std::vector<pollfd> watched{{control_.get(), POLLIN, 0}};
      if (reader_) watched.push_back({reader_.get(), POLLIN, 0});
      for (const auto& [fd, line] : clients_) watched.push_back({fd, POLLIN, 0});
      // vpcd listens only once pcscd has loaded it: until then, try again shortly.
      const int timeout = wanted_ && !reader_ ? 20 : -1;
      if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      }
      for (const pollfd& entry : watched) {
        if (entry.revents == 0) continue;
        if (entry.fd == control_.get()) {
          const int client = ::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC);
          if (client >= 0) clients_.emplace(client, Client{FileDescriptor(client), {}});
        } else if (reader_ && entry.fd == reader_.get()) {
          serveReader();
        } else {
          serveClient(entry.fd);
        }
      }
    }
  }

 private:
  struct Client {
    FileDescriptor socket;
    std::string line;
  };

  void serveReader() {
    unsigned char header[2];
    std::vector<unsigned char> body;
    bool ok = readExactly(reader_.get(), header, sizeof header);
    if (ok) {
      body.resize(static_cast<std::size_t>(header[0]) << 8 | header[1]);
      ok = readExactly(reader_.get(), body.data(), body.size());
    }
    if (!ok) {  // pcscd went away; the loop connects again while the card is wanted
      disconnect();
      return;
    }
    if (body.size() != 1) {
      if (frozen_ == Frozen::kAll ||
          (frozen_ == Frozen::kFromSignature && body.size() > 1 && body[1] == kSign)) {
        frozen_ = Frozen::kAll;
        held_ = std::move(body);
        answer(waitingHeld_, "ok");
      } else {
        answerApdu(std::move(body));
      }
      return;
    }
    switch (body[0]) {
      case kPowerOff:
        card_.powerOff();
        powered_ = false;
        break;
      case kPowerOn:
      case kReset:
        card_.powerOn();
        powered_ = true;
        break;
      case kGetAtr:
        if (!sendMessage(reader_.get(), card_.atr())) {
          disconnect();
        } else if (powered_ && !known_) {
          // pcscd reads the ATR after powering a new card up: now it knows the card. It
          // powers an idle card down later, which leaves it in the reader.
          known_ = true;
          answer(waitingInserted_, "ok");
        }
        break;
      default:
        break;
    }
  }

  void serveClient(int fd) {
    Client& client = clients_.at(fd);
    char block[256];
    const ssize_t got = ::recv(fd, block, sizeof block, 0);
    if (got <= 0) {
      std::erase(waitingInserted_, fd);
      std::erase(waitingHeld_, fd);
      clients_.erase(fd);
      return;
    }
    client.line.append(block, static_cast<std::size_t>(got));
    for (auto end = client.line.find('\n'); end != std::string::npos;
         end = client.line.find('\n')) {
      const std::string command = client.line.substr(0, end);
      client.line.erase(0, end + 1);
      execute(fd, command);
    }
  }

  void execute(int fd, const std::string& command) {
    if (command == "insert") {
      wanted_ = true;
      if (known_) {
        reply(fd, "ok");
      } else {
        waitingInserted_.push_back(fd);
      }
    } else if (command == "remove") {
      wanted_ = false;
      if (reader_) card_.powerOff();
      disconnect();
      reply(fd, "ok");
    } else if (command == "reset-tries") {
      card_.resetTries();
      reply(fd, "ok");
    } else if (command == "freeze") {
      frozen_ = Frozen::kAll;
      reply(fd, "ok");
    } else if (command == "freeze-sign") {
      frozen_ = Frozen::kFromSignature;
      reply(fd, "ok");
    } else if (command == "wait-held") {
      if (held_) {
        reply(fd, "ok");
      } else {
        waitingHeld_.push_back(fd);
      }
    } else if (command == "thaw") {
      frozen_ = Frozen::kNo;
      if (held_ && reader_) answerApdu(*std::exchange(held_, std::nullopt));
      reply(fd, "ok");
    } else if (command == "status") {
      reply(fd, std::string(wanted_ ? "inserted" : "removed") +
                    " tries=" + std::to_string(card_.tries()));
    } else {
      reply(fd, "error unknown command");
    }
  }

  void answerApdu(std::vector<unsigned char> apdu) {
    if (!sendMessage(reader_.get(), card_.transmit(std::move(apdu)))) disconnect();
  }

  void disconnect() {
    reader_.reset();
    powered_ = false;
    known_ = false;
    held_.reset();
  }

  void answer(std::vector<int>& waiting, const std::string& text) {
    for (const int fd : waiting) reply(fd, text);
    waiting.clear();
  }

  void reply(int fd, const std::string& answer) {
    const std::string line = answer + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }

  Options options_;
  Card card_;
  FileDescriptor control_;
  FileDescriptor reader_;
  bool wanted_ = true;  // the card is meant to be in the reader
  bool powered_ = false;
  bool known_ = false;  // pcscd has powered the card up since it came into the reader
  enum class Frozen { kNo, kAll, kFromSignature } frozen_ = Frozen::kNo;
  std::optional<std::vector<unsigned char>> held_;  // the APDU a frozen card has not answered
  std::map<int, Client> clients_;
  std::vector<int> waitingInserted_;  // control clients waiting for the card to be known
  std::vector<int> waitingHeld_;      // and for a held APDU
};

}  // namespace

// The client side of the control socket, for scripts.
int send(const std::string& path, const std::string& command) {
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = unixAddress(path);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("no card at " + path + ": " + std::strerror(errno));
  }
  const std::string line = command + "\n";
  if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("the card at " + path + " went away");
  }
  std::string answer;
  char c;
  while (::recv(socket.get(), &c, 1, 0) == 1 && c != '\n') answer += c;
  std::printf("%s\n", answer.c_str());
  return answer == "ok" || answer.rfind("inserted", 0) == 0 || answer.rfind("removed", 0) == 0 ? 0
                                                                                               : 1;
}

int main(int argc, char** argv) {
  try {
    signal(SIGPIPE, SIG_IGN);
    if (argc == 4 && std::string(argv[1]) == "send") return send(argv[2], argv[3]);
    Server server(parse(argc, argv));
    server.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "virtual-card: %s\n", error.what());
    return 1;
  }
}
