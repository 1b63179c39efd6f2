/*
 * Keeps the most recent error of the token layer and turns errors into text. Module calls pass
 * their result to check, which stores a failure through recordError; lastError then hands out a
 * copy for the formatting functions. Two texts are built from the same pair of function and
 * reason: errorText packs both into one 32-bit code and loses the upper bits of the reason, while
 * diagnosticText prints the full return value. Both take their words from the constant tables,
 * where a missing row leads to a numeric or generic substitute.
 */
#include "pkcs11comp/token/token_error.h"

#include <cstdio>
#include <span>

namespace pkcs11comp::token {
namespace {

// One row of the lookup from a function code to the name shown in error texts.
struct FunctionName {
  int code;
  const char* name;
};

// The codes have gaps, so rows are found by comparing the code, not by index. A constant in
// namespace fn needs a row with the same number here, or its errors show only "func(n)" or the
// generic "PKCS11".
constexpr FunctionName kFunctionNames[] = {
    {1, "PKCS11_CTX_load"},
    {2, "PKCS11_enum_slots"},
    {3, "PKCS11_check_token"},
    {4, "PKCS11_open_session"},
    {5, "PKCS11_login"},
    {6, "PKCS11_enum_keys"},
    {7, "PKCS11_get_key"},
    {8, "PKCS11_rsa_decrypt"},
    {9, "PKCS11_rsa_encrypt"},
    {10, "PKCS11_rsa_sign"},
    {11, "PKCS11_rsa_verify"},
    {12, "PKCS11_enum_certs"},
    {13, "PKCS11_init_token"},
    {14, "PKCS11_init_pin"},
    {15, "PKCS11_logout"},
    {16, "PKCS11_store_private_key"},
    {17, "PKCS11_generate_key"},
    {18, "PKCS11_store_public_key"},
    {19, "PKCS11_store_certificate"},
    {22, "PKCS11_change_pin"},
    {40, "PKCS11_get_attribute"},
};

// Shared by both reason tables, which lets reasonText walk them in one loop.
struct ReasonText {
  CK_RV reason;
  const char* text;
};

// These numbers share the CK_RV value space with the module's own return values. A new layer
// reason must not reuse a value from the table below, because this table is searched first and its
// text would win. It must also fit in 12 bits to survive packedCode whole.
constexpr ReasonText kLayerReasons[] = {
    {0x401, "Unable to load PKCS#11 module"},
    {0x402, "Already loaded module for PKCS11 context"},
    {0x403, "Symbol not found in PKCS#11 module"},
    {0x404, "Not supported"},
    {0x405, "No session open"},
    {0x407, "no token available"},
    {0x408, "X509_REQ_NEW Error"},
    {0x409, "no cert available"},
    {0x40A, "no token available"},
    {0x40B, "no enum slots"},
    {0x40C, "No init library"},
    {0x40D, "x509 cert invalid."},
};

// CKR_OK has no row, as success is not recorded by check. A code without a row, such as
// CKR_FUNCTION_REJECTED, is still reported, only by number or as "unknown".
constexpr ReasonText kReturnValueReasons[] = {
    {CKR_CANCEL, "Cancel"},
    {CKR_HOST_MEMORY, "Host memory error"},
    {CKR_SLOT_ID_INVALID, "Invalid slot ID"},
    {CKR_GENERAL_ERROR, "General Error"},
    {CKR_FUNCTION_FAILED, "Function failed"},
    {CKR_ARGUMENTS_BAD, "Invalid arguments"},
    {CKR_NO_EVENT, "No event"},
    {CKR_NEED_TO_CREATE_THREADS, "Need to create threads"},
    {CKR_CANT_LOCK, "Cannott lock"},
    {CKR_ATTRIBUTE_READ_ONLY, "Attribute read only"},
    {CKR_ATTRIBUTE_SENSITIVE, "Attribute sensitive"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "Attribute type invalid"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute value invalid"},
    {CKR_DATA_INVALID, "Data invalid"},
    {CKR_DATA_LEN_RANGE, "Data len range"},
    {CKR_DEVICE_ERROR, "Device error"},
    {CKR_DEVICE_MEMORY, "Device memory"},
    {CKR_DEVICE_REMOVED, "Device removed"},
    {CKR_ENCRYPTED_DATA_INVALID, "Encrypted data invalid"},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, "Encrypted data len range"},
    {CKR_FUNCTION_CANCELED, "Function canceled"},
    {CKR_FUNCTION_NOT_PARALLEL, "Function not parallel"},
    {CKR_FUNCTION_NOT_SUPPORTED, "Function not supported"},
    {CKR_KEY_HANDLE_INVALID, "Key handle invalid"},
    {CKR_KEY_SIZE_RANGE, "Key size range"},
    {CKR_KEY_TYPE_INCONSISTENT, "Key type inconsistent"},
    {CKR_KEY_NOT_NEEDED, "Key not needed"},
    {CKR_KEY_CHANGED, "Key changed"},
    {CKR_KEY_NEEDED, "Key needed"},
    {CKR_KEY_INDIGESTIBLE, "Key indigestible"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "Key function not permitted"},
    {CKR_KEY_NOT_WRAPPABLE, "Key not wrappable"},
    {CKR_KEY_UNEXTRACTABLE, "Key unextractable"},
    {CKR_MECHANISM_INVALID, "Mechanism invalid"},
    {CKR_MECHANISM_PARAM_INVALID, "Mechanism param invalid"},
    {CKR_OBJECT_HANDLE_INVALID, "Object handle invalid"},
    {CKR_OPERATION_ACTIVE, "Operation active"},
    {CKR_OPERATION_NOT_INITIALIZED, "Operation not initialized"},
    {CKR_PIN_INCORRECT, "PIN incorrect"},
    {CKR_PIN_INVALID, "PIN invalid"},
    {CKR_PIN_LEN_RANGE, "Invalid PIN length"},
    {CKR_PIN_EXPIRED, "PIN expired"},
    {CKR_PIN_LOCKED, "PIN locked"},
    {CKR_SESSION_CLOSED, "Session closed"},
    {CKR_SESSION_COUNT, "Session count"},
    {CKR_SESSION_HANDLE_INVALID, "Session handle invalid"},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, "Session parallel not supported"},
    {CKR_SESSION_READ_ONLY, "Session read only"},
    {CKR_SESSION_EXISTS, "Session exists"},
    {CKR_SESSION_READ_ONLY_EXISTS, "Read-only session exists"},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, "Read/write SO session exists"},
    {CKR_SIGNATURE_INVALID, "Signature invalid"},
    {CKR_SIGNATURE_LEN_RANGE, "Signature len range"},
    {CKR_TEMPLATE_INCOMPLETE, "Incomplete template"},
    {CKR_TEMPLATE_INCONSISTENT, "Inconsistent template"},
    {CKR_TOKEN_NOT_PRESENT, "No PKCS#11 token present"},
    {CKR_TOKEN_NOT_RECOGNIZED, "PKCS#11 token not recognized"},
    {CKR_TOKEN_WRITE_PROTECTED, "Token write protected"},
    {CKR_UNWRAPPING_KEY_HANDLE_INVALID, "Unwrapping key handle invalid"},
    {CKR_UNWRAPPING_KEY_SIZE_RANGE, "Unwrapping key size range"},
    {CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "Unwrapping key type inconsistent"},
    {CKR_USER_ALREADY_LOGGED_IN, "User already logged in"},
    {CKR_USER_NOT_LOGGED_IN, "User not logged in"},
    {CKR_USER_PIN_NOT_INITIALIZED, "User pin not initialized"},
    {CKR_USER_TYPE_INVALID, "User type invalid"},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "User another is already logged in"},
    {CKR_USER_TOO_MANY_TYPES, "User too many types"},
    {CKR_WRAPPED_KEY_INVALID, "Wrapped key invalid"},
    {CKR_WRAPPED_KEY_LEN_RANGE, "Wrapped key len range"},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, "Wrapping key handle invalid"},
    {CKR_WRAPPING_KEY_SIZE_RANGE, "Wrapping key size range"},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, "Wrapping key type inconsistent"},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, "Random seed not supported"},
    {CKR_RANDOM_NO_RNG, "Random no rng"},
    {CKR_DOMAIN_PARAMS_INVALID, "Domain params invalid"},
    {CKR_BUFFER_TOO_SMALL, "Buffer too small"},
    {CKR_SAVED_STATE_INVALID, "Saved state invalid"},
    {CKR_INFORMATION_SENSITIVE, "Information sensitive"},
    {CKR_STATE_UNSAVEABLE, "State unsaveable"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "Cryptoki not initialized"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "Cryptoki already initialized"},
    {CKR_MUTEX_BAD, "Mutex bad"},
    {CKR_MUTEX_NOT_LOCKED, "Mutex not locked"},
};

// One slot for the whole process, not one per thread or module. A new error replaces the old one,
// and the slot is empty until the first error and after clearError.
std::optional<TokenError> g_lastError;

// Null means that the code has no row; callers must substitute their own text before printing.
const char* functionName(int code) {
  for (const auto& row : kFunctionNames) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

}  // namespace

const char* reasonText(CK_RV reason) {
  // The vendor range is open-ended and its meaning differs by module, so all of it shares one
  // text. The exact value remains visible only where the full number is printed, as in
  // returnValueText.
  if (reason >= CKR_VENDOR_DEFINED) return "Vendor defined";
  for (const auto& table : {std::span<const ReasonText>(kLayerReasons),
                            std::span<const ReasonText>(kReturnValueReasons)}) {
    for (const auto& row : table) {
      if (row.reason == reason) return row.text;
    }
  }
  return nullptr;
}

// Success leaves an earlier error in place. A caller that wants lastError to speak only of its own
// calls has to use clearError first.
bool check(int function, CK_RV rv) {
  if (rv == CKR_OK) return true;
  recordError(function, rv);
  return false;
}

void recordError(int function, CK_RV reason) { g_lastError = TokenError{function, reason}; }

void clearError() { g_lastError.reset(); }

// Only classifies the value: nothing is recorded or cleared, so it can be used before or after
// check. Other failures, such as CKR_DEVICE_ERROR, do not count as the loss of the token.
bool tokenEvent(CK_RV rv) {
  switch (rv) {
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
      return true;
    default:
      return false;
  }
}

std::optional<TokenError> lastError() { return g_lastError; }

// Library in the top 8 bits, function in the next 12, reason in the low 12. Login (5) with
// CKR_PIN_INCORRECT (0xA0) gives 0x80000000 | 0x5000 | 0xA0 = 0x800050A0. The masks keep a large
// reason from spilling into the function bits, so 0x80000001 is packed as 001.
unsigned long packedCode(const TokenError& error) {
  return (kTokenErrorLibrary << 24) | ((static_cast<unsigned long>(error.function) & 0xFFF) << 12) |
         (error.reason & 0xFFF);
}

// For login with CKR_PIN_INCORRECT the named form is "error:800050A0:PKCS11
// library:PKCS11_login:PIN incorrect", the other "error:800050A0:lib(128):func(5):reason(160)".
// With `named` true, function and reason fall back separately, so a known function can stand
// beside "reason(512)".
std::string errorText(const TokenError& error, bool named) {
  const unsigned long packed = packedCode(error);
  const char* function = named ? functionName(error.function) : nullptr;
  // The lookup uses the full reason, not the packed one, so a vendor code still gets its text
  // although its upper bits are missing from the number.
  const char* reason = named ? reasonText(error.reason) : nullptr;
  char text[256];
  char functionPart[32];
  char reasonPart[32];
  // The numeric parts are prepared in any case and used only where a name is null. snprintf bounds
  // each write to its buffer and ends it with a zero.
  std::snprintf(functionPart, sizeof functionPart, "func(%d)", error.function);
  std::snprintf(reasonPart, sizeof reasonPart, "reason(%lu)", packed & 0xFFF);
  std::snprintf(text, sizeof text, "error:%08lX:%s:%s:%s", packed,
                named ? "PKCS11 library" : "lib(128)", function ? function : functionPart,
                reason ? reason : reasonPart);
  return text;
}

// CKR_PIN_INCORRECT gives "0x000000A0 (PIN incorrect)". Eight digits are a minimum width, so a
// wider value is printed whole, and the buffer has room for the 16 digits of a 64-bit one.
std::string returnValueText(CK_RV value) {
  const char* reason = reasonText(value);
  char code[32];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(value));
  return std::string(code) + " (" + (reason ? reason : "unknown") + ")";
}

// Login with CKR_PIN_INCORRECT gives "PKCS11_login: 0x000000A0 (PIN incorrect)". The layer's own
// reasons pass through the same path: 0x401 ends in "0x00000401 (Unable to load PKCS#11 module)".
std::string diagnosticText(const TokenError& error) {
  const char* function = functionName(error.function);
  return std::string(function ? function : "PKCS11") + ": " + returnValueText(error.reason);
}

}  // namespace pkcs11comp::token
