#include "pkcs11comp/token/pkcs11_module.h"

#include <utility>

#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/token_error.h"

namespace pkcs11comp::token {

std::optional<Pkcs11Module> Pkcs11Module::load(const std::string& name) {
  platform::SharedLibrary library = openVendorLibrary(name);
  if (!library) {
    recordError(fn::CtxLoad, reason::LoadModule);
    return std::nullopt;
  }
  auto getFunctionList = library.function<CK_C_GetFunctionList>("C_GetFunctionList");
  if (!getFunctionList) {
    recordError(fn::CtxLoad, reason::SymbolNotFound);
    return std::nullopt;
  }
  CK_FUNCTION_LIST* api = nullptr;
  if (!check(fn::CtxLoad, getFunctionList(&api))) return std::nullopt;
  if (!api) {
    recordError(fn::CtxLoad, reason::LoadModule);
    return std::nullopt;
  }
  if (!check(fn::CtxLoad, api->C_Initialize(nullptr))) return std::nullopt;
  Pkcs11Module module(std::move(library), api);
  CK_INFO info{};
  if (!check(fn::CtxLoad, api->C_GetInfo(&info))) return std::nullopt;
  return module;
}

Pkcs11Module::Pkcs11Module(Pkcs11Module&& other) noexcept
    : library_(std::move(other.library_)), api_(std::exchange(other.api_, nullptr)) {}

Pkcs11Module::~Pkcs11Module() {
  if (api_) api_->C_Finalize(nullptr);
}

}  // namespace pkcs11comp::token
