/*
 * Offers a PKCS#11 function list whose entries pass their calls on to a module loaded at run time.
 * Initialising reads the request text, moves standard error to the diagnostics socket, then loads,
 * initialises and confines the module, and only then publishes its list in g_module. The forwarded
 * entries look that pointer up on each call, and finalising clears it. prepareConfinement() must
 * have run earlier, or initialising ends in kNotConfined.
 */
#include "pkcs11host/forwarding_module.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pkcs11host/confinement.h"
#include "pkcs11host/host_protocol.h"

namespace pkcs11host {
namespace {

CK_FUNCTION_LIST* g_module = nullptr;

// The value of `key` in the request, one "key=value" a line; the first line that names it, empty
// when none does.
std::string_view requestField(std::string_view request, std::string_view key) {
  while (!request.empty()) {
    const std::size_t end = std::min(request.find('\n'), request.size());
    const std::string_view line(request.data(), end);
    // The size test keeps line[key.size()] in range, and the '=' test stops a longer key with the
    // same start from matching. For key "module", "module=/x.so" has '=' at index 6 and yields the
    // 5 characters from index 7.
    if (line.size() > key.size() && line[key.size()] == '=' &&
        line.compare(0, key.size(), key) == 0) {
      return std::string_view(line.data() + key.size() + 1, line.size() - key.size() - 1);
    }
    // A last line without a newline has end equal to the size, so the step is capped there to stay
    // within the view.
    request.remove_prefix(std::min(end + 1, request.size()));
  }
  return {};
}

// Standard error becomes the component's diagnostics socket, so what the module writes
// there reaches the component's log and never the agent's own standard error.
bool connectDiagnostics(std::string_view name) {
  sockaddr_un address;
  const socklen_t length = pkcs11host::abstractAddress(name, address);
  // Abstract names are compared over the length passed, so connect() gets this exact length and
  // not the size of the structure.
  if (length == 0) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                         ::dup2(fd, STDERR_FILENO) == STDERR_FILENO;
  ::close(fd);
  return connected;
}

CK_RV loadModule(std::string_view path) {
  char file[PATH_MAX];
  // The view ends at a newline or at the text's end, so dlopen needs a terminated copy; the
  // longest path taken is PATH_MAX - 1 bytes.
  if (path.empty() || path.front() != '/' || path.size() >= sizeof file) return kModuleMissing;
  std::memcpy(file, path.data(), path.size());
  file[path.size()] = '\0';
  struct stat status {};
  if (::stat(file, &status) != 0 || !S_ISREG(status.st_mode)) return kModuleMissing;
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return kModuleMissing;
  }
  auto getFunctionList =
      reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
  if (!getFunctionList) return kNoFunctionList;
  CK_FUNCTION_LIST* module = nullptr;
  if (const CK_RV rv = getFunctionList(&module); rv != CKR_OK || !module) {
    // Success with a null list becomes a failure, so the caller never sees CKR_OK without a
    // module.
    return rv == CKR_OK ? CKR_FUNCTION_FAILED : rv;
  }
  if (!module->C_Initialize) return CKR_FUNCTION_FAILED;
  if (const CK_RV rv = module->C_Initialize(nullptr); rv != CKR_OK) return rv;
  // Confinement follows C_Initialize, so the module's loading and start-up run without the filter.
  if (!confine()) {
    module->C_Finalize(nullptr);
    return kNotConfined;
  }
  g_module = module;
  return CKR_OK;
}

CK_RV initialize(CK_VOID_PTR argument) {
  if (g_module) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(argument);
  if (!args || !args->pReserved) return kBadRequest;
  const std::string_view request(static_cast<const char*>(args->pReserved));
  // Connected before loading, so that dlerror's text and the module's start-up output reach the
  // socket.
  if (!connectDiagnostics(requestField(request, kDiagnosticsKey))) return kBadRequest;
  return loadModule(requestField(request, kModuleKey));
}

CK_RV finalize(CK_VOID_PTR reserved) {
  if (!g_module) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const CK_RV rv = g_module->C_Finalize(reserved);
  // Cleared even when the module's C_Finalize fails.
  g_module = nullptr;
  return rv;
}

template <typename Function>
struct Forward;

// Takes the parameter types from the CK_ pointer type, so each Member gets a plain function of
// exactly the signature its list slot needs.
template <typename... Args>
struct Forward<CK_RV (*)(Args...)> {
  template <auto Member>
  static CK_RV call(Args... args) {
    if (!g_module) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const auto function = g_module->*Member;
    return function ? function(args...) : CKR_FUNCTION_NOT_SUPPORTED;
  }
};

// Declared ahead because makeList() takes its address, while its body needs the g_list that
// makeList() fills.
CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

CK_FUNCTION_LIST makeList() {
  CK_FUNCTION_LIST list{};
  list.version = {2, 40};
  list.C_Initialize = initialize;
  list.C_Finalize = finalize;
  list.C_GetFunctionList = getFunctionList;
#define NUVAREL_FORWARD(name) list.name = &Forward<CK_##name>::call<&CK_FUNCTION_LIST::name>;
  NUVAREL_PKCS11_FORWARDED(NUVAREL_FORWARD)
#undef NUVAREL_FORWARD
  return list;
}

CK_FUNCTION_LIST g_list = makeList();

CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  *list = &g_list;
  return CKR_OK;
}

}  // namespace

CK_FUNCTION_LIST* forwardingModule() { return &g_list; }

}  // namespace pkcs11host
