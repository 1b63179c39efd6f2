#pragma once
// The token layer: where the signing key lives (PKCS#11 token or PFX file), the PKCS#11
// module and slot in use, login and logout, and the token services that certificate
// selection and signing use. Works on componentState() (pkcs11comp/state) and on the module
// context it keeps itself. Texts are UTF-8; PINs and passwords are wiped after use.

#include <p11-kit/pkcs11.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/token/module_search.h"
#include "platform/ossl.h"

namespace pkcs11comp::token {

// Chooses PFX mode (1) or token mode (any other value) and puts the module list in force
// (module_search.h). A list that was named must load whole: 8001 "No <name> Pkcs11 driver!"
// for the first name that does not. Of a searched list one module is enough: 8001
// kNoModuleFound when none loads. Otherwise 0.
int SetTokenType(int type);
inline constexpr char kNoModuleFound[] =
    "no PKCS#11 module found: install opensc and pcscd, or set pkcs11Modules";
int GetCardType();
// 0: a token was found and its slot made current; 1: no usable token; 2: PFX mode, nothing
// done. Every module of the list is tried in order; one that refused to initialise is not
// tried again for a few minutes, one that was slow to start and had no token not for a few
// seconds (or before the next SetTokenType). Without a token the last error says why, the
// first that applies of: 36866 "create PKCS11_CTX_load Error!!" (a module is held by another
// session), 36868 "no token!!" or the failed slot call's text, 36866 "create PKCS11_CTX_load
// Error!!" (refused), 36866 "no pkcs11 driver!!" (no module there). The agent's log gets which
// module and its return value.
int GetCardStatus();
// The module file, slot and token label in use, "<file>, slot <id>, token \"<label>\"";
// empty when no slot is current.
std::string tokenInUse();
// The cards other sessions hold, one tokenInUse() description a line (empty: none): the next
// GetCardStatus passes them over, and answers as for a module in use when a module's every
// token is held. A copy of the component in each session cannot see the others' cards.
int avoidTokens(std::string_view held);
// Token mode: logs in on the current slot with `pinCode`. When the card was pulled out since
// GetCardStatus, the module is loaded again and the login made on its first token, as
// GetCardStatus would (while the card is out: 36870). The page sees "PINCode Error!!" and
// "PINCode Lock!!"; the agent's log also gets the return value and the token's PIN counter. PFX
// mode: loads `pfxPath` with the password `pinCode`. A missing text is nullopt.
int Login(std::optional<std::string_view> pinCode, std::optional<std::string_view> pfxPath);
// PFX mode: forgets the PFX key. Token mode: logs out and always releases the module.
int Logout();

// Initialises the crypto library once per process (providers "default" and "legacy", so
// that older PFX files and DES/RC2/RC4 work). `tokenErrorTexts` also registers this
// layer's error texts, but only when this call is the one that initialises.
void initialiseCryptoLibrary(bool tokenErrorTexts);
bool hasCurrentSlot();

// Services on the current slot (token mode).

struct CertificateEntry {
  CK_OBJECT_HANDLE handle = 0;
  std::string label;
  Bytes id;
  ossl::Ptr<X509> cert;  // null when the value did not decode
};

struct PrivateKeyEntry {
  CK_OBJECT_HANDLE handle = 0;
  std::string label;
  Bytes id;
  bool isPrivate = false;
  // CKA_KEY_TYPE; nullopt when the token does not say.
  std::optional<CK_KEY_TYPE> keyType;
  // CKA_MODULUS and CKA_PUBLIC_EXPONENT, big-endian without leading zeros; empty when they
  // did not read.
  Bytes modulus;
  Bytes publicExponent;
};

// The certificates on the current token (only those with CKA_ID "SIGN" when `signOnly`),
// cached on the token until a login, a release of the module or a token event (Slot in
// module_context.h). nullptr on failure (the layer error says why).
const std::vector<CertificateEntry>* enumerateCertificates(bool signOnly);
// The private key on the current token whose modulus equals the certificate's, or nullptr.
const PrivateKeyEntry* findPrivateKey(const X509* cert);
// An RSA key with the token key's public values whose private operations are C_Sign with
// CKM_RSA_PKCS on the token (PKCS#1 v1.5 padding only). Null when the values cannot be read.
// The key stays usable only while the module context it came from is loaded.
ossl::Ptr<EVP_PKEY> tokenKey(const PrivateKeyEntry& key);
// Signs a DER DigestInfo with the token key: C_SignInit(CKM_RSA_PKCS) and C_Sign, the
// result as long as the modulus. nullopt on failure.
std::optional<Bytes> rsaSign(const PrivateKeyEntry& key, std::span<const unsigned char> digestInfo);
// CK_TOKEN_INFO of the current slot's token; nullopt on failure.
std::optional<CK_TOKEN_INFO> currentTokenInfo();

// PKCS#1 v1.5 signature (block type 1) of a ready DER DigestInfo with an RSA key: a token
// key from tokenKey() signs on the token, a PFX key in memory. nullopt on failure.
std::optional<Bytes> signDigestInfo(EVP_PKEY* key, std::span<const unsigned char> digestInfo);

// The text of the layer's most recent error, "error:%08lX:PKCS11 library:<function>:<reason>"
// (the generic "lib(128):func(n):reason(n)" form when the texts were not registered).
std::string lastErrorText();

}  // namespace pkcs11comp::token
