#include "pkcs11comp/token/token_layer.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/module_context.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/secret.h"
#include "pkcs11comp/token/token_error.h"
#include "platform/pkcs12_work.h"
#include "platform/regular_file.h"

namespace pkcs11comp::token {
namespace {

// The application value a session carries on every card family but 2.
unsigned char g_applicationByte = 0x11;

struct FileClose {
  void operator()(FILE* file) const noexcept { std::fclose(file); }
};

int failWithLayerError(int code) { return fail(code, lastErrorText()); }

struct PinStateNote {
  CK_FLAGS flag;
  const char* text;
};

// The most serious state first.
constexpr PinStateNote kPinStateNotes[] = {
    {CKF_USER_PIN_LOCKED, "PIN: locked"},
    {CKF_USER_PIN_FINAL_TRY, "PIN: last try before lock"},
    {CKF_USER_PIN_COUNT_LOW, "PIN: wrong since last login"},
};

// What the token says of its PIN counter after a failed login, for the error detail; empty
// when it says nothing. Read past the layer's error record: the login's error stays the one
// reported.
std::string pinStateNote(ModuleContext& context, const Slot& slot) {
  CK_TOKEN_INFO info{};
  if (context.api()->C_GetTokenInfo(slot.id, &info) != CKR_OK) return {};
  for (const auto& note : kPinStateNotes) {
    if (info.flags & note.flag) return note.text;
  }
  return {};
}

int failLogin(int code, std::string detail, const std::string& note) {
  if (!note.empty()) detail += " " + note;
  return fail(code, detail);
}

// Only a regular file is read, and the open never waits: a FIFO without a writer would hold
// the call forever. Null for anything else.
std::unique_ptr<FILE, FileClose> openPfxFile(std::string_view path) {
  platform::RegularFile opened = platform::openRegularFile(std::string(path));
  if (!opened.fd) return nullptr;
  std::unique_ptr<FILE, FileClose> file(::fdopen(opened.fd.get(), "rb"));
  if (file) opened.fd.release();
  return file;
}

void releaseModule() { moduleContext().reset(); }

// A process that exits still logged in must close the session and finalise the module before
// the module's own static objects go. Exit handlers run in reverse order of registration, and
// a module makes its statics when it is first loaded and initialised, so the release is
// registered after the first C_Initialize of each module library, once: a page polling
// GetCardStatus would otherwise add a handler per call. The library is kept loaded from then
// on; unloaded and loaded again it would make its statics anew, after the release. Registered
// from this library, the release also runs when the library itself is unloaded.
void releaseAtExitAfter(const Pkcs11Module& module) {
  static std::set<std::string> registered;
  Dl_info info{};
  const bool found =
      dladdr(reinterpret_cast<void*>(module.api()->C_Initialize), &info) && info.dli_fname;
  if (!registered.insert(found ? info.dli_fname : "").second) return;
  if (found) {
    if (void* pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
      dlclose(pinned);
    }
  }
  std::atexit(releaseModule);
}

int pfxLogin(std::optional<std::string_view> password, std::optional<std::string_view> path) {
  resetLastError();
  initialiseCryptoLibrary(false);
  if (!password) return fail(err::PfxPasswordMissing, "PKCS12 PWD is NULL Error!");
  const std::unique_ptr<FILE, FileClose> file = path ? openPfxFile(*path) : nullptr;
  if (!file) return fail(err::PfxLoad, "PKCS12 File Path Error!");
  ERR_clear_error();
  ossl::Ptr<PKCS12> p12(d2i_PKCS12_fp(file.get(), nullptr));
  if (!p12) return fail(err::PfxInvalid, "PKCS12 Parse Error!");
  auto& state = componentState();
  state.pfx.reset();
  const Secret secret(*password);
  // A file that asks for more work than any real one is malformed, whatever the password.
  if (!platform::pkcs12::wholeWithinBudget(p12.get(), secret.c_str(), -1)) {
    ERR_clear_error();
    return fail(err::PfxInvalid, "PKCS12 Parse Error!");
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  if (!PKCS12_parse(p12.get(), secret.c_str(), &key, &cert, &chain)) {
    const bool wrongPassword = ERR_GET_LIB(ERR_peek_last_error()) == ERR_LIB_PKCS12 &&
                               ERR_GET_REASON(ERR_peek_last_error()) == PKCS12_R_MAC_VERIFY_FAILURE;
    ERR_clear_error();
    return wrongPassword ? fail(err::PfxPasswordWrong, "PKCS12 PINCode Error!")
                         : fail(err::PfxInvalid, "PKCS12 Parse Error!");
  }
  ossl::X509Stack chainOwner(chain);
  state.pfx.key.reset(key);
  state.pfx.cert.reset(cert);
  return err::Success;
}

int tokenLogin(std::optional<std::string_view> pin) {
  auto& state = componentState();
  state.selectedSigner.reset();
  if (!pin || pin->empty()) return fail(err::PinWrong, "MERO_ERR_Login_PINERROR");
  resetLastError();
  clearError();
  auto& context = moduleContext();
  Slot* slot = context ? context->current() : nullptr;
  if (!slot) return fail(err::NotInitialised, "no slot!!");
  slot->keys.clear();
  bool loggedIn = false;
  if (!slot->session || !slot->session->loggedIn() || slot->session->logout()) {
    void* application = state.cardType == 2 ? nullptr : &g_applicationByte;
    Session* session = context->ensureSession(*slot, application);
    Secret secret(*pin);
    loggedIn = session && session->login(secret.bytes());
  }
  if (loggedIn) return err::Success;
  const auto error = lastError();
  const std::string note = pinStateNote(*context, *slot);
  switch (error ? error->reason & 0xFFF : 0) {
    case CKR_PIN_INCORRECT:
      return failLogin(err::PinWrong, "PINCode Error!!", note);
    case CKR_PIN_LOCKED:
      return failLogin(err::PinLocked, "PINCode Lock!!", note);
    default:
      return failLogin(err::LoginFailed, lastErrorText(), note);
  }
}

}  // namespace

void initialiseCryptoLibrary(bool tokenErrorTexts) {
  auto& state = componentState();
  if (state.cryptoInitialised) return;
  // Process-wide, like the providers themselves; unloaded when the library goes away.
  // Loading "legacy" alone would keep "default" from loading by itself.
  static const struct Providers {
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ~Providers() {
      if (legacy) OSSL_PROVIDER_unload(legacy);
      if (standard) OSSL_PROVIDER_unload(standard);
    }
  } providers;
  ERR_clear_error();
  state.cryptoInitialised = true;
  state.tokenErrorTexts = tokenErrorTexts;
}

bool hasCurrentSlot() {
  const auto& context = moduleContext();
  return context && context->current();
}

int SetTokenType(int type) {
  auto& state = componentState();
  if (state.componentDirectory.empty()) state.componentDirectory = ownLibraryDirectory();
  state.tokenType = type;
  state.moduleList = configuredModuleList();
  state.hiCertTable = {};
  for (const std::string& name : splitModuleList(state.moduleList)) {
    if (!openVendorLibrary(name))
      return fail(err::DriverNotFound, "No " + name + " Pkcs11 driver!");
  }
  return err::Success;
}

int GetCardType() { return componentState().cardType; }

int GetCardStatus() {
  auto& state = componentState();
  if (state.tokenType == 1) return 2;
  state.selectedSigner.reset();
  for (const std::string& name : splitModuleList(state.moduleList)) {
    resetLastError();
    clearError();
    initialiseCryptoLibrary(true);
    releaseModule();
    if (name.empty()) {
      setLastError(err::ModuleLoad, "no pkcs11 driver!!");
      continue;
    }
    auto module = Pkcs11Module::load(name);
    if (!module) {
      setLastError(err::ModuleLoad, "create PKCS11_CTX_load Error!!");
      continue;
    }
    releaseAtExitAfter(*module);
    auto context = std::make_unique<ModuleContext>(std::move(*module));
    if (!context->readSlots()) {
      failWithLayerError(err::NoToken);
      continue;
    }
    const auto& slots = context->slots();
    const auto first =
        std::find_if(slots.begin(), slots.end(), [](const Slot& slot) { return slot.hasToken; });
    if (first == slots.end()) {
      setLastError(err::NoToken, "no token!!");
      continue;
    }
    state.cardType = cardFamily(name);
    // Of the slots whose token carries the first label, the last one wins.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].hasToken && slots[i].label == first->label) chosen = i;
    }
    context->makeCurrent(chosen);
    moduleContext() = std::move(context);
    return 0;
  }
  return 1;
}

int Login(std::optional<std::string_view> pinCode, std::optional<std::string_view> pfxPath) {
  if (componentState().tokenType == 1) return pfxLogin(pinCode, pfxPath);
  return tokenLogin(pinCode);
}

int Logout() {
  auto& state = componentState();
  resetLastError();
  if (state.tokenType == 1) {
    state.pfx.reset();
    return err::Success;
  }
  clearError();
  int result = err::Success;
  Slot* slot = moduleContext() ? moduleContext()->current() : nullptr;
  if (!slot) {
    result = fail(err::NotInitialised, "no slot!!");
  } else {
    slot->keys.clear();
    if (!slot->session) {
      recordError(fn::Logout, reason::NoSession);
      result = failWithLayerError(err::LogoutFailed);
    } else if (!slot->session->logout()) {
      result = failWithLayerError(err::LogoutFailed);
    }
  }
  releaseModule();
  return result;
}

const std::vector<CertificateEntry>* enumerateCertificates(bool signOnly) {
  auto& context = moduleContext();
  if (!context) {
    recordError(fn::EnumCerts, reason::NoToken);
    return nullptr;
  }
  return context->enumerateCertificates(signOnly);
}

void dropTokenCache() {
  if (Slot* slot = moduleContext() ? moduleContext()->current() : nullptr) slot->dropCache();
}

const PrivateKeyEntry* findPrivateKey(const X509* cert) {
  auto& context = moduleContext();
  return context ? context->findPrivateKey(cert) : nullptr;
}

std::optional<CK_TOKEN_INFO> currentTokenInfo() {
  auto& context = moduleContext();
  if (!context) {
    recordError(fn::CheckToken, reason::NoToken);
    return std::nullopt;
  }
  return context->tokenInfo();
}

std::string lastErrorText() {
  const auto error = lastError();
  if (!error) return {};
  return errorText(*error, componentState().tokenErrorTexts);
}

}  // namespace pkcs11comp::token
