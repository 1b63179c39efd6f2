#include "pkcs11comp/token/token_layer.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/diagnostics.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/host_availability.h"
#include "pkcs11comp/token/module_context.h"
#include "pkcs11comp/token/module_crashes.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/module_search.h"
#include "pkcs11comp/token/pkcs11_module.h"
#include "pkcs11comp/token/secret.h"
#include "pkcs11comp/token/token_error.h"
#include "platform/pkcs12_work.h"
#include "platform/regular_file.h"

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* library);
extern "C" void* __dso_handle;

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

// What the token says of its PIN counter after a failed login, for the agent's log; empty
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

constexpr char kModuleLoadError[] = "create PKCS11_CTX_load Error!!";
constexpr char kNoDriver[] = "no pkcs11 driver!!";
constexpr char kNoToken[] = "no token!!";
constexpr auto kRefusalMemory = std::chrono::minutes(5);
// A module that takes longer than this to start and read its slots, and has no token, is
// passed over for kSlowModuleRest: a page polling GetCardStatus waits for it only now and then,
// and a card put in meanwhile is found on the first try after the rest.
constexpr auto kSlowModule = std::chrono::seconds(1);
constexpr auto kSlowModuleRest = std::chrono::seconds(5);

using TimePoint = std::chrono::steady_clock::time_point;

// The error text for a named module whose library is not there.
std::string noDriverText(const std::string& name) { return "No " + name + " Pkcs11 driver!"; }

// What the module loop of GetCardStatus met when no module yields a token. The error it
// reports says what a user can act on first: a module another session holds ("card busy"),
// then a module without a token (or whose slots did not read), then one that refused to
// initialise, then none there at all. The page gets the fixed texts; the agent's log gets what
// is behind them (which module, its return value).
struct CardSearch {
  bool busy = false;
  std::optional<std::string> noToken;
  bool refused = false;
  std::optional<std::string> rememberedRefusal;  // why the last module passed over was refused
  std::optional<std::string> missing;            // the first missing module's text

  void noteMissing(std::string detail) {
    if (!missing) missing = std::move(detail);
  }
  void report() const {
    if (busy) {
      diagnose("GetCardStatus: the token's module is held by another session");
      setLastError(err::ModuleLoad, kModuleLoadError);
    } else if (noToken) {
      setLastError(err::NoToken, *noToken);
    } else if (refused) {
      if (rememberedRefusal)
        diagnose("GetCardStatus: passed over, refused lately: " + *rememberedRefusal);
      setLastError(err::ModuleLoad, kModuleLoadError);
    } else {
      diagnose("GetCardStatus: " + missing.value_or(kNoModuleFound));
      setLastError(err::ModuleLoad, kNoDriver);
    }
  }
};

// A module loaded into this process must be finalised before its own static objects go, when
// the process exits or this library is unloaded still logged in. Those objects are made when
// the module is first loaded and initialised, and exit handlers run in reverse order of
// registration, so the release is registered after the first C_Initialize of each module
// library, once (a page polling GetCardStatus would otherwise add one per call), and tied to
// this library: it runs when this copy is unloaded, or at exit, never after the copy is gone.
// The module library is kept loaded from then on; unloaded and loaded again it would make its
// statics anew, after the release. A module in a host needs none of this.
void releaseAtUnloadAfter(const Pkcs11Module& module) {
  if (module.host()) return;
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
  __cxa_atexit([](void*) { releaseModule(); }, nullptr, &__dso_handle);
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

// Logs out first when the slot's session is logged in, opens a session when none is open.
bool logIn(ModuleContext& context, Slot& slot, void* application, std::string_view pin) {
  if (slot.session && slot.session->loggedIn() && !slot.session->logout()) return false;
  Session* session = context.ensureSession(slot, application);
  Secret secret(pin);
  return session && session->login(secret.bytes());
}

// Whether GetCardStatus passes over the module for now, with why noted in `search`.
bool passedOver(const std::string& name, CardSearch& search, TimePoint now) {
  auto& state = componentState();
  if (const auto known = state.moduleRefusals.find(name); known != state.moduleRefusals.end()) {
    if (now < known->second.until) {
      search.refused = true;
      search.rememberedRefusal = known->second.detail;
      return true;
    }
    state.moduleRefusals.erase(known);
  }
  // Only a host's crash is counted: without hosts there is nothing to look up.
  if (auto quarantine =
          moduleHostAvailable() ? moduleQuarantine(locateVendorLibrary(name)) : std::nullopt) {
    search.refused = true;
    search.rememberedRefusal = std::move(*quarantine);
    return true;
  }
  if (const auto slow = state.slowEmptyModules.find(name); slow != state.slowEmptyModules.end()) {
    if (now < slow->second) {
      search.noToken = kNoToken;
      return true;
    }
    state.slowEmptyModules.erase(slow);
  }
  return false;
}

// Loads a module of the list and reads its slots; null with what the module met noted in
// `search` (a refusal also remembered) and the layer error recorded.
std::unique_ptr<ModuleContext> loadModule(const std::string& name, CardSearch& search,
                                          TimePoint now) {
  auto& state = componentState();
  if (name.empty()) {
    search.noteMissing("an empty name in the module list");
    return nullptr;
  }
  ModuleLoadFailure failure;
  auto module = Pkcs11Module::load(name, failure);
  if (!module) {
    switch (failure.kind) {
      case ModuleLoadFailure::Kind::Missing:
        search.noteMissing(state.moduleListSearched ? kNoModuleFound : noDriverText(name));
        break;
      case ModuleLoadFailure::Kind::Busy:
        search.busy = true;
        break;
      case ModuleLoadFailure::Kind::Refused:
        search.refused = true;
        search.rememberedRefusal.reset();
        if (failure.lasting) {
          state.moduleRefusals[name] = {now + kRefusalMemory, failure.refusal};
          diagnose("GetCardStatus: " + failure.refusal + "; not tried again for " +
                   std::to_string(kRefusalMemory.count()) + " minutes");
        } else {
          diagnose("GetCardStatus: " + failure.refusal);
        }
        break;
    }
    return nullptr;
  }
  releaseAtUnloadAfter(*module);
  auto context = std::make_unique<ModuleContext>(std::move(*module), name);
  if (!context->readSlots(state.tokensHeldElsewhere)) {
    search.noToken = lastErrorText();
    return nullptr;
  }
  return context;
}

// One module of GetCardStatus's list: its context with the token's slot made current, or
// null with what the module met noted in `search`.
std::unique_ptr<ModuleContext> tryModule(const std::string& name, CardSearch& search,
                                         TimePoint now) {
  auto& state = componentState();
  clearError();
  if (passedOver(name, search, now)) return nullptr;
  const TimePoint started = state.clock();
  auto context = loadModule(name, search, now);
  if (!context) return nullptr;
  const auto selection = context->selectFirstToken();
  if (selection == ModuleContext::Selection::allHeld) {
    search.busy = true;
    return nullptr;
  }
  if (selection != ModuleContext::Selection::found) {
    search.noToken = kNoToken;
    const TimePoint finished = state.clock();
    if (finished - started > kSlowModule) {
      state.slowEmptyModules[name] = finished + kSlowModuleRest;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(finished - started);
      diagnose("GetCardStatus: " + context->file() + " took " + std::to_string(took.count()) +
               " ms to start and has no token: not tried again for " +
               std::to_string(kSlowModuleRest.count()) + " seconds");
    }
    return nullptr;
  }
  return context;
}

// Loads the module in use again and makes its first token current, as GetCardStatus would: a
// module may see a card pulled out and put back (or another card) only after a fresh start.
// Keeps the module loaded without a current slot when no token is there. False with the layer
// error saying why.
bool startOver() {
  const std::string name = moduleContext()->name();
  releaseModule();
  clearError();
  CardSearch ignored;
  auto context = loadModule(name, ignored, componentState().clock());
  if (!context) {
    if (!lastError()) recordError(fn::CtxLoad, reason::LoadModule);
    return false;
  }
  const bool found = context->selectFirstToken() == ModuleContext::Selection::found;
  moduleContext() = std::move(context);
  if (!found) recordError(fn::Login, reason::NoToken);
  return found;
}

// Whether the token the slot held is gone: the last failure says its session went with it, or
// the slot no longer answers for a token. Asked past the layer's error record.
bool tokenGone(ModuleContext& context, const Slot& slot) {
  if (const auto error = lastError(); error && tokenEvent(error->reason)) return true;
  CK_TOKEN_INFO info{};
  return context.api()->C_GetTokenInfo(slot.id, &info) != CKR_OK;
}

// The login's answer from the layer's last error; the agent's log gets the return value and
// what the token says of its PIN counter.
int loginFailure() {
  const auto error = lastError();
  std::string line = "Login failed";
  if (std::string where = tokenInUse(); !where.empty()) {
    line += " on " + where;
  } else if (moduleContext()) {
    line += " on " + moduleContext()->file() + ", no token";
  }
  if (error) line += ": " + diagnosticText(*error);
  if (Slot* slot = moduleContext() ? moduleContext()->current() : nullptr) {
    if (const std::string note = pinStateNote(*moduleContext(), *slot); !note.empty()) {
      line += "; the token says " + note;
    }
  }
  diagnose(line);
  switch (error ? error->reason & 0xFFF : 0) {
    case CKR_PIN_INCORRECT:
      return fail(err::PinWrong, "PINCode Error!!");
    case CKR_PIN_LOCKED:
      return fail(err::PinLocked, "PINCode Lock!!");
    default:
      return failWithLayerError(err::LoginFailed);
  }
}

int tokenLogin(std::optional<std::string_view> pin) {
  auto& state = componentState();
  state.selectedSigner.reset();
  if (!pin || pin->empty()) return fail(err::PinWrong, "MERO_ERR_Login_PINERROR");
  resetLastError();
  clearError();
  auto& context = moduleContext();
  if (!context) return fail(err::NotInitialised, "no slot!!");
  void* application = state.cardType == 2 ? nullptr : &g_applicationByte;
  Slot* slot = context->current();
  // Private objects appear with the login, and another user's go.
  if (slot) slot->dropCache();
  bool loggedIn = slot && logIn(*context, *slot, application, *pin);
  // The card was pulled since GetCardStatus (and may be back, or be another card), or was
  // still out at the last try: start over on the module, with a new session.
  if (!loggedIn && (!slot || tokenGone(*context, *slot))) {
    loggedIn = startOver() && logIn(*context, *context->current(), application, *pin);
  }
  return loggedIn ? err::Success : loginFailure();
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
  const ModuleList list = configuredModuleList();
  state.moduleList = list.text;
  state.moduleListSearched = list.searched;
  state.slowEmptyModules.clear();
  state.hiCertTable = {};
  const std::vector<std::string> names = splitModuleList(state.moduleList);
  if (list.searched) {
    const bool found = std::any_of(names.begin(), names.end(), vendorLibraryPresent);
    return found ? err::Success : fail(err::DriverNotFound, kNoModuleFound);
  }
  for (const std::string& name : names) {
    if (!vendorLibraryPresent(name)) return fail(err::DriverNotFound, noDriverText(name));
  }
  return err::Success;
}

int GetCardType() { return componentState().cardType; }

int GetCardStatus() {
  auto& state = componentState();
  if (state.tokenType == 1) return 2;
  state.selectedSigner.reset();
  resetLastError();
  clearError();
  initialiseCryptoLibrary(true);
  releaseModule();
  CardSearch search;
  const TimePoint now = state.clock();
  for (const std::string& name : splitModuleList(state.moduleList)) {
    if (auto context = tryModule(name, search, now)) {
      state.cardType = cardFamily(name);
      moduleContext() = std::move(context);
      return 0;
    }
  }
  search.report();
  return 1;
}

std::string tokenInUse() {
  const auto& context = moduleContext();
  const Slot* slot = context ? context->current() : nullptr;
  return slot ? context->describe(*slot) : std::string();
}

int avoidTokens(std::string_view held) {
  auto& cards = componentState().tokensHeldElsewhere;
  cards.clear();
  for (std::size_t start = 0; start < held.size();) {
    const std::size_t end = std::min(held.find('\n', start), held.size());
    if (end > start) cards.emplace_back(held.substr(start, end - start));
    start = end + 1;
  }
  return 0;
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
