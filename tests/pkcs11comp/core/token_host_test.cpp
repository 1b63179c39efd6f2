// Vendor modules through the module host, as the agent uses the component: the real library
// loaded with dlopen, SoftHSM2 and the fault module behind p11-kit's RPC. A module's faults
// (a crash, a hang, a slow finalise, an abort at load, a corrupted heap) end in a well-formed
// answer and a line for the log, and the next card search works again; the host is confined,
// never leaves a process behind, and this process never maps the module.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "component_fixture.h"
#include "pkcs11host/host_protocol.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace pkcs11comp {
namespace {

using namespace pkcs11comp::testing;

const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The module hosts this process started and that still exist (zombies included).
std::vector<pid_t> hostProcesses() {
  std::vector<pid_t> hosts;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = fileText(entry.path() / "status");
    const std::string parent = "\nPPid:\t" + std::to_string(getpid()) + "\n";
    if (status.find(parent) != std::string::npos &&
        status.rfind(std::string("Name:\t") + std::string(pkcs11host::kProgramName).substr(0, 15),
                     0) == 0) {
      hosts.push_back(std::stoi(name));
    }
  }
  return hosts;
}

// Waits for the process to be gone, at most `milliseconds`: true when it is.
bool endsWithin(pid_t pid, int milliseconds) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return true;
  pollfd watched{pidfd, POLLIN, 0};
  const bool ended = poll(&watched, 1, milliseconds) == 1;
  close(pidfd);
  return ended;
}

// One loaded instance of ZovaPkcs11ATX.dll with its diagnostic lines collected.
class Component {
 public:
  explicit Component(const std::string& path = std::string(std::getenv("NUVAREL_AGENT_DIR")) +
                                               "/ZovaPkcs11ATX.dll")
      : library_(platform::SharedLibrary::open(path)) {
    if (!library_) throw std::runtime_error(library_.error());
    library_.function<void (*)(void (*)(void*, const char*), void*)>("SetDiagnosticSink")(
        [](void* context, const char* line) {
          auto* self = static_cast<Component*>(context);
          const std::lock_guard lock(self->mutex_);
          self->lines_.emplace_back(line);
        },
        this);
  }
  ~Component() { library_.close(); }

  std::int32_t call(const char* name) { return library_.function<std::int32_t (*)()>(name)(); }
  std::int32_t call(const char* name, std::int32_t value) {
    return library_.function<std::int32_t (*)(std::int32_t)>(name)(value);
  }
  std::int32_t login(const std::string& pin) {
    const std::u16string text(pin.begin(), pin.end());
    return library_.function<std::int32_t (*)(const char16_t*, const char16_t*)>("Login")(
        text.c_str(), nullptr);
  }
  std::int32_t signText(const char16_t* text) {
    return library_.function<std::int32_t (*)(const char16_t*)>("SignPKCS7")(text);
  }
  std::string message() {
    const platform::UniqueBstr text(library_.function<BSTR (*)()>("GetErrorMsg")());
    return platform::toUtf8(std::u16string(text.get(), SysStringLen(text.get())));
  }
  void setCallSeconds(int seconds) {
    library_.function<void (*)(std::int32_t)>("SetModuleCallSeconds")(seconds);
  }
  // The collected lines that contain every one of `parts`.
  bool said(std::initializer_list<std::string> parts) {
    const std::lock_guard lock(mutex_);
    for (const std::string& line : lines_) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  std::string lines() {
    const std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  platform::SharedLibrary library_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

constexpr const char* kFaultVariables[] = {"FAULT_P11_FAULT", "FAULT_P11_STDERR", "FAULT_P11_CERTS",
                                           "FAULT_P11_KEYS"};

class ModuleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = &provisionedToken();
    for (const char* name : kFaultVariables) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kFaultVariables) unsetenv(name);
    unsetenv(token::kModuleListVariable);
    EXPECT_TRUE(hostProcesses().empty());
  }
  // The fault module with a token holding the provisioned signing certificate and its key.
  void useFaultModule(const char* fault) {
    setenv(token::kModuleListVariable, NUVAREL_FAULT_MODULE, 1);
    const std::string signer = "SIGN:" + token_->file("sign.crt.der");
    setenv("FAULT_P11_CERTS", signer.c_str(), 1);
    setenv("FAULT_P11_KEYS", signer.c_str(), 1);
    if (fault) setenv("FAULT_P11_FAULT", fault, 1);
  }
  const SoftToken* token_ = nullptr;
};

TEST_F(ModuleHost, SignsThroughAConfinedHostThatThisProcessNeverMaps) {
  setenv(token::kModuleListVariable, kSoftHsmModule, 1);
  Component component;
  ASSERT_EQ(component.call("SetTokenType", 2), 0) << component.message();
  ASSERT_EQ(component.call("GetCardStatus"), 0) << component.message();
  ASSERT_EQ(component.login(token_->pin()), 0) << component.message();
  ASSERT_EQ(component.call("SelectCert", 1), 0) << component.message();
  ASSERT_EQ(component.signText(u"A"), 0) << component.message();

  EXPECT_EQ(fileText("/proc/self/maps").find("libsofthsm2"), std::string::npos);
  const auto hosts = hostProcesses();
  ASSERT_EQ(hosts.size(), 1u);
  // Every thread, the module's own included.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(hosts[0]) + "/task")) {
    EXPECT_NE(fileText(task.path() / "status").find("\nSeccomp:\t2\n"), std::string::npos)
        << task.path();
  }
  EXPECT_NE(fileText("/proc/" + std::to_string(hosts[0]) + "/maps").find("libsofthsm2"),
            std::string::npos);
  ASSERT_EQ(component.call("Logout"), 0) << component.message();
  EXPECT_TRUE(hostProcesses().empty()) << "the host outlived the logout";
}

// Missing files and libraries that are no modules keep their own answers, with the detail in
// the log.
TEST_F(ModuleHost, MissingFileAndLibraryWithoutFunctionListAnswerAsInProcess) {
  Component component;
  setenv(token::kModuleListVariable, "/nonexistent/module.so", 1);
  EXPECT_EQ(component.call("SetTokenType", 2), 8001);
  EXPECT_EQ(component.call("GetCardStatus"), 1);
  EXPECT_EQ(component.message(), "no pkcs11 driver!!(36866)");
  EXPECT_TRUE(component.said({"/nonexistent/module.so"})) << component.lines();

  setenv(token::kModuleListVariable, NUVAREL_GPKI_FIXTURE, 1);
  EXPECT_EQ(component.call("SetTokenType", 2), 0);
  EXPECT_EQ(component.call("GetCardStatus"), 1);
  EXPECT_EQ(component.message(), "create PKCS11_CTX_load Error!!(36866)");
  EXPECT_TRUE(component.said({NUVAREL_GPKI_FIXTURE, "no C_GetFunctionList"})) << component.lines();
}

// The library is unloaded with the module loaded: its host goes with it (TearDown).
TEST_F(ModuleHost, WhatTheModuleWritesToStandardErrorIsItsLogLines) {
  useFaultModule(nullptr);
  setenv("FAULT_P11_STDERR", "no TPM found", 1);
  Component component;
  ASSERT_EQ(component.call("SetTokenType", 2), 0);
  ASSERT_EQ(component.call("GetCardStatus"), 0) << component.message();
  // The next search releases the first host, and with it the last of its lines.
  ASSERT_EQ(component.call("GetCardStatus"), 0) << component.message();
  EXPECT_EQ(hostProcesses().size(), 1u);
  EXPECT_TRUE(component.said({NUVAREL_FAULT_MODULE ": no TPM found"})) << component.lines();
}

// A copy of the library where no host is installed, as another program might use it.
TEST_F(ModuleHost, WithoutTheHostTheModuleLoadsInProcessAndSaysSoOnce) {
  useFaultModule(nullptr);
  const TempDir elsewhere;
  const fs::path copy = elsewhere.path() / "ZovaPkcs11ATX.dll";
  fs::copy_file(std::string(std::getenv("NUVAREL_AGENT_DIR")) + "/ZovaPkcs11ATX.dll", copy);
  Component component(copy.string());
  ASSERT_EQ(component.call("SetTokenType", 2), 0) << component.message();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(component.call("GetCardStatus"), 0) << component.message();
  EXPECT_TRUE(hostProcesses().empty());
  EXPECT_NE(fileText("/proc/self/maps").find("fault-pkcs11.so"), std::string::npos);
  const std::string lines = component.lines();
  const std::string said = "PKCS#11 modules run inside this process: no nuvarel-pkcs11-host";
  EXPECT_NE(lines.find(said), std::string::npos) << lines;
  EXPECT_EQ(lines.find(said), lines.rfind(said)) << lines;
  component.call("Logout");
}

enum class Step { CardStatus, Login, Sign, Logout };

struct Fault {
  const char* name;
  const char* setting;  // FAULT_P11_FAULT
  std::vector<Step> before;
  Step faulted;
  std::int32_t code;    // what the faulted step answers (for the card status: the error code)
  const char* message;  // part of the error message
  const char* logLine;  // part of the diagnostic line, if there is one
};

const Fault kFaults[] = {
    {"CrashInSign",
     "C_Sign:crash",
     {Step::CardStatus, Step::Login},
     Step::Sign,
     36865,
     "",
     "signal 11"},
    {"HangInLogin",
     "C_Login:hang",
     {Step::CardStatus},
     Step::Login,
     36870,
     "PKCS11_login:Device error",
     "C_Login did not answer within 1 s"},
    // Released without C_Finalize: nothing waits for it, nothing to report.
    {"SlowFinalize",
     "C_Finalize:slow",
     {Step::CardStatus, Step::Login},
     Step::Logout,
     0,
     "Success",
     nullptr},
    {"AbortAtLoad",
     "load:abort",
     {},
     Step::CardStatus,
     36866,
     "create PKCS11_CTX_load Error!!",
     "signal 6"},
    // glibc aborts; AddressSanitizer ends the host its own way.
    {"HeapScribble",
     "C_GetSlotList:scribble",
     {},
     Step::CardStatus,
     36868,
     "Device error",
     "its module host"},
};

class ModuleFault : public ModuleHost, public ::testing::WithParamInterface<Fault> {};

TEST_P(ModuleFault, AnswersWellFormedAndTheNextCardSearchRecovers) {
  const Fault& fault = GetParam();
#ifdef __SANITIZE_THREAD__
  if (std::string(fault.name) == "HeapScribble") {
    GTEST_SKIP() << "ThreadSanitizer's allocator does not check the records it keeps";
  }
#endif
  useFaultModule(fault.setting);
  Component component;
  component.setCallSeconds(1);
  ASSERT_EQ(component.call("SetTokenType", 2), 0) << component.message();
  const auto run = [&](Step step) {
    switch (step) {
      case Step::CardStatus:
        return component.call("GetCardStatus") == 0 ? 0 : component.call("GetErrorCode");
      case Step::Login:
        return component.login("1234");
      case Step::Sign:
        if (const int selected = component.call("SelectCert", 1)) return selected;
        return component.signText(u"A");
      case Step::Logout:
        return component.call("Logout");
    }
    return -1;
  };
  for (Step step : fault.before) ASSERT_EQ(run(step), 0) << component.message();
  EXPECT_EQ(run(fault.faulted), fault.code);
  EXPECT_NE(component.message().find(fault.message), std::string::npos) << component.message();
  if (fault.logLine) {
    EXPECT_TRUE(component.said({NUVAREL_FAULT_MODULE, fault.logLine})) << component.lines();
  }

  unsetenv("FAULT_P11_FAULT");
  ASSERT_EQ(component.call("GetCardStatus"), 0) << component.message();
  EXPECT_EQ(component.login("1234"), 0) << component.message();
  EXPECT_EQ(component.call("Logout"), 0) << component.message();
}

INSTANTIATE_TEST_SUITE_P(Faults, ModuleFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// What the module told the component goes with its host: the next selection asks again.
TEST_F(ModuleHost, SelectionAfterTheHostCrashedIsNotAnsweredFromTheCache) {
  useFaultModule("C_Sign:crash");
  Component component;
  ASSERT_EQ(component.call("SetTokenType", 2), 0) << component.message();
  ASSERT_EQ(component.call("GetCardStatus"), 0) << component.message();
  ASSERT_EQ(component.login("1234"), 0) << component.message();
  ASSERT_EQ(component.call("SelectCert", 1), 0) << component.message();
  EXPECT_NE(component.signText(u"A"), 0);
  EXPECT_EQ(component.call("SelectCert", 1), 36899) << component.message();
}

TEST_F(ModuleHost, AModuleThatCrashedThreeTimesIsSkippedAndSaysSo) {
  useFaultModule("C_GetSlotList:crash");
  Component component;
  ASSERT_EQ(component.call("SetTokenType", 2), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(component.call("GetCardStatus"), 1);
    EXPECT_EQ(component.call("GetErrorCode"), 36868) << component.message();
  }
  unsetenv("FAULT_P11_FAULT");
  EXPECT_EQ(component.call("GetCardStatus"), 1);
  EXPECT_EQ(component.call("GetErrorCode"), 36866);
  EXPECT_EQ(component.message(), "create PKCS11_CTX_load Error!!(36866)");
  EXPECT_TRUE(component.said({NUVAREL_FAULT_MODULE, "crashed 3 times within 5 minutes",
                              "skipped for 5 minutes"}))
      << component.lines();
}

// A program killed with SIGKILL leaves no host behind, also one hung inside its module.
TEST_F(ModuleHost, KilledProgramLeavesNoHost) {
  for (const char* fault : {"", "C_Login:hang"}) {
    SCOPED_TRACE(fault);
    useFaultModule(fault);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      Component component;
      component.call("SetTokenType", 2);
      component.call("GetCardStatus");
      const auto hosts = hostProcesses();
      const pid_t host = hosts.empty() ? 0 : hosts[0];
      [[maybe_unused]] const auto written = write(report[1], &host, sizeof host);
      component.login("1234");
      pause();
      _exit(0);
    }
    close(report[1]);
    pid_t host = 0;
    ASSERT_EQ(read(report[0], &host, sizeof host), static_cast<ssize_t>(sizeof host));
    close(report[0]);
    ASSERT_GT(host, 0);
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    EXPECT_TRUE(endsWithin(host, 2000)) << "host " << host << " outlived its program";
  }
}

}  // namespace
}  // namespace pkcs11comp
