#pragma once
// A vendor PKCS#11 module served by a module host: a process of its own, started through
// p11-kit's RPC client (p11-kit-client.so) and confined there, so that a module that crashes,
// hangs or writes to standard error costs only this component instance's card session.
//
// Every call into the host has a deadline (moduleCallSeconds). When it passes the host is
// killed and the call answers CKR_DEVICE_ERROR; so does every call after the host ended, for
// whatever reason, until the module is loaded again (a new host). One diagnostic line names
// the module file and what happened; the module's standard error comes through diagnose()
// as lines of that module.

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string>

namespace pkcs11comp::token {

// The deadline of one call into a host, in seconds; values below 1 restore the default of
// 120 (a PIN-pad reader waits for its user inside C_Login).
void setModuleCallSeconds(int seconds);
int moduleCallSeconds();

// Whether modules run in hosts: the host program (beside the running executable, else beside
// this library), p11-kit's client and the client's server address are there. The address is
// P11_KIT_SERVER_ADDRESS = "|" + host program, read by the client from the environment: a
// program with threads must have set it before starting them, since setting the environment
// races with every thread reading it; a program that has not and is still single-threaded
// gets it set here. Decided once; when false, diagnose() said why once.
bool moduleHostAvailable();
// The host program to use instead of the search (tests of the linked logic). Call before
// moduleHostAvailable() is first asked.
void setModuleHostProgram(std::string path);

class ModuleHost {
 public:
  // Starts a host for the module file at the absolute `path` and initialises the module
  // there as C_Initialize(NULL) would. Null on failure, with `rv` the answer: the module's
  // own, pkcs11host::kModuleMissing or kNoFunctionList, or CKR_DEVICE_ERROR when the host
  // died or did not answer in time. At most one host is live per component instance.
  static std::unique_ptr<ModuleHost> start(const std::string& path, CK_RV& rv);

  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;
  // Kills the host and waits for its end: a module in a host is released as a library is
  // unloaded, without C_Finalize (its sessions are closed by then), so that a module slow to
  // finalise or hung costs nothing, and p11-kit's client finds its child gone at once.
  ~ModuleHost();

  // The module's functions with the deadline around each call. C_Initialize and C_Finalize
  // are not offered (CKR_FUNCTION_NOT_SUPPORTED): start() and the destructor do them. The
  // same list for every host: it calls the live one.
  static CK_FUNCTION_LIST* api();

  struct State;

 private:
  explicit ModuleHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Why a module file is not tried now: its host crashed three times within five minutes, so
// it is skipped for five minutes from the last crash. nullopt when it may be tried.
std::optional<std::string> moduleQuarantine(const std::string& path);

}  // namespace pkcs11comp::token
