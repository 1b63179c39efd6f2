#pragma once
// Shared pieces of the bridge tests: private folders for HOME and the runtime directory, an
// agent directory made of fixture libraries and an allow-list, requests, and log reading.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/bridge/component_catalog.h"
#include "agent/bridge/component_session_table.h"
#include "agent/log/agent_log.h"
#include "agent/request/bridge_request.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace agent::bridge_test {

namespace fs = std::filesystem;

inline constexpr char kComponent[] = "NuvarelFixtureComponent.dll";
inline constexpr char kCard[] = "NuvarelTestCard.dll";
inline constexpr char kAtm[] = "NuvarelTestATM.dll";
inline constexpr char kDecorated[] = "NuvarelDecoratedPkcs11.dll";

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "bridge-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// HOME and the XDG folders point into a temporary folder for the whole test program, so the
// copies land in a private directory of their own and nothing of the real user is touched.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempDirectory>();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const fs::path folder = home_->path() / name;
      fs::create_directory(folder);
      fs::permissions(folder, fs::perms::owner_all);
      ::setenv(name, folder.c_str(), 1);
    }
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempDirectory> home_;
};

inline fs::path builtLibrary(const std::string& fileName) {
  const char* agentDir = std::getenv("NUVAREL_AGENT_DIR");
  if (!agentDir) throw std::runtime_error("NUVAREL_AGENT_DIR is not set");
  return fs::path(agentDir) / fileName;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The change time of `path`, in nanoseconds since the epoch.
inline std::int64_t changedNs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path.string());
  return std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Returns once the file system's clock has moved past the change time of `path`, so that a
// change made next gives the file a change time of its own even where file times advance by
// clock ticks. Waits for that tick itself, touching a file beside it.
inline void waitForFileClockPast(const fs::path& path) {
  const std::int64_t past = changedNs(path);
  const fs::path probe = path.string() + ".clock";
  writeFile(probe, "");
  while (changedNs(probe) <= past)
    fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(probe);
}

// A FIFO that a fixture's call (or unload) reads to its end: it waits there, in its library,
// until the test releases it. Released at the latest when it goes, if a reader waits then.
class HeldFifo {
 public:
  explicit HeldFifo(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  ~HeldFifo() {
    if (released_) return;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  const fs::path& path() const { return path_; }
  // Waits for the reader, gives it `text` and the end of the file.
  void release(std::string_view text) {
    released_ = true;
    std::ofstream out(path_, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  fs::path path_;
  bool released_ = false;
};

// The digest text and size of a file under the default prefix, as a catalogue value holds them.
struct Listed {
  std::string digestHex;
  std::int64_t size = 0;
  std::string value() const { return digestHex + "." + std::to_string(size); }
};

inline Listed listed(const fs::path& path) {
  const auto fingerprint = fingerprintLibrary(path.string(), kDefaultValidationPrefix);
  if (!fingerprint) throw std::runtime_error("cannot read " + path.string());
  const std::string line = formatCatalogLine("x", *fingerprint);
  return {line.substr(2, 64), fingerprint->size};
}

// An agent directory with fixture libraries (under names of the test's choosing), its
// allow-list, a log, a hand-driven tick counter and the session table over them.
class AgentDirectory {
 public:
  AgentDirectory() : copies_(platform::privateTempDirectory()) {
    log_.setKeepLines(1 << 20);
    for (const auto& entry : fs::directory_iterator(copies_)) fs::remove(entry.path());
  }

  const fs::path& path() const { return dir_.path(); }
  const fs::path& copies() const { return copies_; }

  // Puts the built library `fixture` into the directory as `name`; returns its path.
  fs::path add(const std::string& fixture, const std::string& name) {
    const fs::path target = dir_.path() / name;
    fs::copy_file(builtLibrary(fixture), target, fs::copy_options::overwrite_existing);
    return target;
  }
  // "name=digest.size\r\n" for a file of the directory.
  std::string line(const std::string& name) const {
    return name + "=" + listed(dir_.path() / name).value() + "\r\n";
  }
  void writeCatalog(std::string_view text) const { writeFile(dir_.path() / "Pavonet.ini", text); }
  // Adds the libraries and lists exactly them.
  void serve(const std::vector<std::pair<std::string, std::string>>& fixtureAndName) {
    std::string text;
    for (const auto& [fixture, name] : fixtureAndName) {
      add(fixture, name);
      text += line(name);
    }
    writeCatalog(text);
  }

  ComponentSessionTable& table() {
    if (!table_) {
      table_ =
          std::make_unique<ComponentSessionTable>(log_, dir_.path().string(), copies_.string(),
                                                  kDefaultValidationPrefix, [this] { return now; });
    }
    return *table_;
  }
  AgentLog& log() { return log_; }
  std::vector<fs::path> copyFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(copies_)) files.push_back(entry.path());
    return files;
  }

  std::uint32_t now = 1000;

 private:
  TempDirectory dir_;
  fs::path copies_;
  AgentLog log_{[] { return platform::LocalTime{2026, 1, 2, 3, 4, 5, 6}; }};
  std::unique_ptr<ComponentSessionTable> table_;
};

inline BridgeRequest initRequest(std::string_view library) {
  BridgeRequest request;
  request.methodKey.appendNarrow("InitDLL");
  request.methodValue.appendNarrow(library);
  return request;
}

// Param n is params[n - 1]; nullopt leaves it unsent.
inline BridgeRequest execRequest(std::string_view function,
                                 const std::vector<std::optional<std::u16string>>& params = {}) {
  BridgeRequest request;
  request.methodKey.appendNarrow("ExecMethod");
  request.methodValue.appendNarrow(function);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!params[i]) continue;
    request.params[i].name.appendNarrow("Param" + std::to_string(i + 1));
    request.params[i].value.appendWide(*params[i]);
  }
  return request;
}

// Opens a session and runs the loop until it is answered (the library loads on the session's
// thread).
inline BridgeAnswer openAndWait(ComponentSessionTable& table, const BridgeRequest& request) {
  std::optional<BridgeAnswer> answer;
  table.openComponentSession(request, [&answer](const BridgeAnswer& given) { answer = given; });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

// Makes the call and runs the loop until it is answered (the call itself runs on the
// session's thread).
inline BridgeAnswer callAndWait(ComponentSessionTable& table, const char* token,
                                BridgeRequest request) {
  std::optional<BridgeAnswer> answer;
  table.executeComponentFunction(token, std::move(request),
                                 [&answer](const BridgeAnswer& given) { answer = given; });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

// Runs the loop until no session loads, calls or unloads.
inline void settle(ComponentSessionTable& table) {
  while (table.callsUnderWay()) g_main_context_iteration(nullptr, TRUE);
}

// The log's lines without their timestamp and line break (" - label = value").
inline std::vector<std::string> logEntries(const AgentLog& log) {
  std::vector<std::string> entries;
  for (const auto& line : log.logLines()) {
    std::string text = platform::toUtf8(line);
    text.erase(0, text.find(']') + 1);
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    entries.push_back(std::move(text));
  }
  return entries;
}

inline bool logged(const AgentLog& log, std::string_view entry) {
  for (const auto& e : logEntries(log)) {
    if (e == entry) return true;
  }
  return false;
}

}  // namespace agent::bridge_test
