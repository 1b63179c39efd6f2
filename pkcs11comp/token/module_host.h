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

}  // namespace pkcs11comp::token
