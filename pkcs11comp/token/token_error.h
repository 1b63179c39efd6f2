#pragma once
// The token layer's errors: a function code and a reason (a CK_RV, or one of the layer's
// own reasons), kept as the layer's most recent error. Their one-line text has the form
// "error:%08lX:PKCS11 library:<function>:<reason>" with the code packed as library 128,
// function and the low 12 bits of the reason.

#include <p11-kit/pkcs11.h>

#include <optional>
#include <string>

namespace pkcs11comp::token {

namespace fn {
inline constexpr int CtxLoad = 1;
inline constexpr int EnumSlots = 2;
inline constexpr int CheckToken = 3;
inline constexpr int OpenSession = 4;
inline constexpr int Login = 5;
inline constexpr int EnumKeys = 6;
inline constexpr int GetKey = 7;
inline constexpr int RsaSign = 10;
inline constexpr int EnumCerts = 12;
inline constexpr int Logout = 15;
inline constexpr int GetAttribute = 40;
}  // namespace fn

namespace reason {
inline constexpr CK_RV LoadModule = 0x401;
inline constexpr CK_RV SymbolNotFound = 0x403;
inline constexpr CK_RV NoSession = 0x405;
inline constexpr CK_RV NoToken = 0x407;
inline constexpr CK_RV NoInitLibrary = 0x40C;
}  // namespace reason

struct TokenError {
  int function;
  CK_RV reason;
};

inline constexpr unsigned long kTokenErrorLibrary = 128;

// Records a failed PKCS#11 call (rv != CKR_OK) as the layer's most recent error. Every
// call into a module goes through here: true on CKR_OK.
bool check(int function, CK_RV rv);
void recordError(int function, CK_RV reason);
// Whether a call's answer says the session or the token it was made on is gone (the card
// pulled or changed): what the component knew of the token no longer holds.
bool tokenEvent(CK_RV rv);
void clearError();
std::optional<TokenError> lastError();

unsigned long packedCode(const TokenError& error);
// The reason's text (a layer reason or a PKCS#11 return value); null for one the tables lack.
const char* reasonText(CK_RV reason);
// "0x<value, 8 digits> (<reasonText, or unknown>)": a return value as the agent's log shows it.
std::string returnValueText(CK_RV value);
// With `named` false (the texts were never registered) the generic
// "lib(128):func(n):reason(n)" form.
std::string errorText(const TokenError& error, bool named);
// For the agent's log: "<function>: 0x<reason, 8 digits> (<reason text>)", the whole return
// value where errorText keeps its low 12 bits.
std::string diagnosticText(const TokenError& error);

}  // namespace pkcs11comp::token
