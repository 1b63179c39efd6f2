#pragma once
// A loaded PKCS#11 module: the library, its function list, initialised with a null argument.

#include <p11-kit/pkcs11.h>

#include <optional>
#include <string>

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
};

class Pkcs11Module {
 public:
  // Loads the module (see openVendorLibrary), calls C_GetFunctionList, C_Initialize(NULL),
  // which must answer CKR_OK (an already initialised module is not usable), and C_GetInfo.
  // nullopt on failure, with the layer error recorded and `failure` saying why.
  static std::optional<Pkcs11Module> load(const std::string& name, ModuleLoadFailure& failure);

  Pkcs11Module(Pkcs11Module&& other) noexcept;
  Pkcs11Module& operator=(Pkcs11Module&&) = delete;
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;
  // C_Finalize, then unloads: a module that still runs its own threads (slot watchers) when
  // its code is unmapped crashes the process, and one whose code stays mapped would refuse
  // the next C_Initialize as already initialised.
  ~Pkcs11Module();

  CK_FUNCTION_LIST* api() const { return api_; }
  // The library's file as the loader found it.
  const std::string& file() const { return file_; }

 private:
  Pkcs11Module(platform::SharedLibrary library, CK_FUNCTION_LIST* api, std::string file)
      : library_(std::move(library)), api_(api), file_(std::move(file)) {}

  platform::SharedLibrary library_;
  CK_FUNCTION_LIST* api_ = nullptr;
  std::string file_;
};

}  // namespace pkcs11comp::token
