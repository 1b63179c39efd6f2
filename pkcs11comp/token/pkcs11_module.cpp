/*
 * Brings a PKCS#11 module to the initialised state, either through a host process or inside this
 * one, and ends it again. Both routes finish in checked, which takes ownership of the new module
 * and gives it back only if C_GetInfo succeeds. A failure is reported twice: as the layer's last
 * error and in the caller's ModuleLoadFailure. Ownership decides the cleanup, so a module may be
 * finalised here only by the object that initialised it.
 */
#include "pkcs11comp/token/pkcs11_module.h"

#include <dlfcn.h>

#include <utility>

#include "pkcs11comp/token/host_availability.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/token_error.h"
#include "pkcs11host/host_protocol.h"

namespace pkcs11comp::token {
namespace {

// Asks the loader which file holds the symbol, since a bare name does not show which folder it was
// loaded from.
std::string loadedFile(void* symbol, const std::string& name) {
  Dl_info info{};
  return dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : name;
}

void refused(ModuleLoadFailure& failure, const std::string& file, const char* call, CK_RV rv) {
  recordError(fn::CtxLoad, rv);
  failure = {ModuleLoadFailure::Kind::Refused,
             file + ": " + call + " returned " + returnValueText(rv)};
}

}  // namespace

std::optional<Pkcs11Module> Pkcs11Module::load(const std::string& name,
                                               ModuleLoadFailure& failure) {
  return moduleHostAvailable() ? loadInHost(name, failure) : loadInProcess(name, failure);
}

std::optional<Pkcs11Module> Pkcs11Module::loadInHost(const std::string& name,
                                                     ModuleLoadFailure& failure) {
  const std::string path = locateVendorLibrary(name);
  // Preset so that an empty path, for which no host is started, lands in the Missing case below.
  CK_RV rv = pkcs11host::kModuleMissing;
  std::unique_ptr<ModuleHost> host = path.empty() ? nullptr : ModuleHost::start(path, rv);
  if (host) return checked(Pkcs11Module({}, std::move(host), ModuleHost::api(), path), failure);
  switch (rv) {
    case pkcs11host::kModuleMissing:
      recordError(fn::CtxLoad, reason::LoadModule);
      failure = {ModuleLoadFailure::Kind::Missing, {}};
      break;
    case pkcs11host::kNoFunctionList:
      recordError(fn::CtxLoad, reason::SymbolNotFound);
      failure = {ModuleLoadFailure::Kind::Refused, path + ": no C_GetFunctionList"};
      break;
    case CKR_CRYPTOKI_ALREADY_INITIALIZED:
      recordError(fn::CtxLoad, rv);
      failure = {ModuleLoadFailure::Kind::Busy, {}};
      break;
    default:
      refused(failure, path, "C_Initialize", rv);
      // Must follow refused, which assigns the whole struct and so sets lasting back to true.
      failure.lasting = rv != CKR_DEVICE_ERROR;
  }
  return std::nullopt;
}

std::optional<Pkcs11Module> Pkcs11Module::loadInProcess(const std::string& name,
                                                        ModuleLoadFailure& failure) {
  platform::SharedLibrary library = openVendorLibrary(name);
  if (!library) {
    recordError(fn::CtxLoad, reason::LoadModule);
    failure = {ModuleLoadFailure::Kind::Missing, {}};
    return std::nullopt;
  }
  auto getFunctionList = library.function<CK_C_GetFunctionList>("C_GetFunctionList");
  if (!getFunctionList) {
    recordError(fn::CtxLoad, reason::SymbolNotFound);
    failure = {ModuleLoadFailure::Kind::Refused, name + ": no C_GetFunctionList"};
    return std::nullopt;
  }
  std::string file = loadedFile(reinterpret_cast<void*>(getFunctionList), name);
  CK_FUNCTION_LIST* api = nullptr;
  if (const CK_RV rv = getFunctionList(&api); rv != CKR_OK || !api) {
    // CKR_OK with a null function list is still a failure; it is recorded as CKR_FUNCTION_FAILED
    // so that the error does not carry a success code.
    refused(failure, file, "C_GetFunctionList", rv == CKR_OK ? CKR_FUNCTION_FAILED : rv);
    return std::nullopt;
  }
  // No Pkcs11Module exists yet, so a failure here does not lead to C_Finalize. That matters for
  // Busy: finalising would end the module for the session that already uses it.
  if (const CK_RV rv = api->C_Initialize(nullptr); rv != CKR_OK) {
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
      recordError(fn::CtxLoad, rv);
      failure = {ModuleLoadFailure::Kind::Busy, {}};
    } else {
      refused(failure, file, "C_Initialize", rv);
    }
    return std::nullopt;
  }
  return checked(Pkcs11Module(std::move(library), nullptr, api, std::move(file)), failure);
}

// The module is taken by value, so on failure its destructor finalises it or ends its host before
// the caller sees nullopt.
std::optional<Pkcs11Module> Pkcs11Module::checked(Pkcs11Module module, ModuleLoadFailure& failure) {
  CK_INFO info{};
  if (const CK_RV rv = module.api()->C_GetInfo(&info); rv != CKR_OK) {
    refused(failure, module.file(), "C_GetInfo", rv);
    return std::nullopt;
  }
  return module;
}

// api_ has to become null in the source. Its host_ is null after the move, so a leftover api_
// would make its destructor call C_Finalize on a module now owned elsewhere.
Pkcs11Module::Pkcs11Module(Pkcs11Module&& other) noexcept
    : library_(std::move(other.library_)),
      host_(std::move(other.host_)),
      api_(std::exchange(other.api_, nullptr)),
      file_(std::move(other.file_)) {}

// The body runs before the members are destroyed, so C_Finalize is called while library_ still
// keeps the code mapped.
Pkcs11Module::~Pkcs11Module() {
  if (api_ && !host_) api_->C_Finalize(nullptr);
}

}  // namespace pkcs11comp::token
