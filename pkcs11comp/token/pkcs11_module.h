#pragma once
// A loaded PKCS#11 module, initialised with a null argument: served by a module host
// (module_host.h) where hosts are available, else the library loaded into this process.

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string>

#include "pkcs11comp/token/module_host.h"
#include "platform/shared_library.h"

namespace pkcs11comp::token {

// Why a module cannot be used: its library is not there; it is initialised already, which in
// this process means another session holds it; or it refused (a failed C_GetFunctionList,
// C_Initialize or C_GetInfo, or no C_GetFunctionList at all).
struct ModuleLoadFailure {
  enum class Kind { Missing, Busy, Refused };
  Kind kind = Kind::Missing;
  // Refused: "<file>: <call> returned 0x<CK_RV> (<reason>)".
  std::string refusal;
  // False for a host that crashed or did not answer: that is counted as a crash
  // (moduleQuarantine), not remembered as the module's refusal.
  bool lasting = true;
};

class Pkcs11Module {
 public:
  // Finds the module (locateVendorLibrary) and starts a host for it, or in this process loads
  // it (openVendorLibrary); calls C_GetFunctionList, C_Initialize(NULL), which must answer
  // CKR_OK (an already initialised module is not usable), and C_GetInfo. nullopt on failure,
  // with the layer error recorded and `failure` saying why: a file the host cannot load is
  // Missing, as one this process cannot load.
  static std::optional<Pkcs11Module> load(const std::string& name, ModuleLoadFailure& failure);

  Pkcs11Module(Pkcs11Module&& other) noexcept;
  Pkcs11Module& operator=(Pkcs11Module&&) = delete;
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;
  // In this process: C_Finalize, then unloads (a module that still runs its own threads
  // (slot watchers) when its code is unmapped crashes the process, and one whose code stays
  // mapped would refuse the next C_Initialize as already initialised). In a host: the host
  // ends (ModuleHost).
  ~Pkcs11Module();

  CK_FUNCTION_LIST* api() const { return api_; }
  // The library's file as the loader found it.
  const std::string& file() const { return file_; }
  // Null when the module runs in this process.
  const ModuleHost* host() const { return host_.get(); }

 private:
  Pkcs11Module(platform::SharedLibrary library, std::unique_ptr<ModuleHost> host,
               CK_FUNCTION_LIST* api, std::string file)
      : library_(std::move(library)), host_(std::move(host)), api_(api), file_(std::move(file)) {}
  static std::optional<Pkcs11Module> loadInHost(const std::string& name,
                                                ModuleLoadFailure& failure);
  static std::optional<Pkcs11Module> loadInProcess(const std::string& name,
                                                   ModuleLoadFailure& failure);
  // C_GetInfo must succeed.
  static std::optional<Pkcs11Module> checked(Pkcs11Module module, ModuleLoadFailure& failure);

  platform::SharedLibrary library_;
  std::unique_ptr<ModuleHost> host_;
  CK_FUNCTION_LIST* api_ = nullptr;
  std::string file_;
};

}  // namespace pkcs11comp::token
