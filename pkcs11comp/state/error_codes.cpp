/*
 * Keeps the table of result codes and answers whether a code is in it. GetErrorMsg relies on that
 * answer to choose between its two message forms, so adding or removing a row changes the text
 * that callers see.
 */
#include "pkcs11comp/state/error_codes.h"

#include <algorithm>

namespace pkcs11comp {
namespace {

// Each constant in the err namespace has a row here, and a new constant needs one too, or its
// messages would read "Undefined". The table is wider than that namespace: 38194, for example, has
// no constant. Meanings repeat, as for 36872 and 36873, so only the code identifies a row. The
// rows ascend, but the lookup does not depend on their order.
constexpr KnownErrorCode kKnownErrorCodes[] = {
    {0, "success"},
    {8001, "PKCS#11 module (driver) not found"},
    {8002, "file not found or empty"},
    {28672, "parameter error"},
    {28673, "certificate (or its key) not found"},
    {28674, "certificate not found or card not logged in"},
    {32769, "card reader device not found"},
    {32770, "key generation on the card failed"},
    {32771, "certificate not found"},
    {32772, "key not found"},
    {32782, "certificate deletion failed"},
    {32786, "RSA key encryption failed"},
    {32788, "PKCS#7 decrypted content invalid"},
    {32789, "certificate not found"},
    {32790, "PKCS#7 decryption failed"},
    {32791, "PKCS#7 decryption failed"},
    {32794, "certificate not found"},
    {32804, "internal error"},
    {32805, "random number generation failed"},
    {32806, "card PIN error"},
    {32807, "card PIN error"},
    {32868, "PFX file could not be loaded"},
    {32869, "PFX password missing"},
    {32870, "PFX content invalid"},
    {32871, "PFX password wrong"},
    {32877, "no certificate in the PFX"},
    {32878, "PFX certificate serial not found"},
    {32879, "no key in the PFX"},
    {32880, "PFX key decryption failed"},
    {32881, "PFX key bad parameters"},
    {36864, "card carrier not found"},
    {36865, "signing failed"},
    {36866, "loading the card (module) failed"},
    {36867, "changing the password failed"},
    {36868, "card (token) not found"},
    {36869, "card (token) not found"},
    {36870, "login failed"},
    {36871, "logout failed"},
    {36872, "certificate not found"},
    {36873, "certificate not found"},
    {36874, "key generation failed"},
    {36875, "encryption failed"},
    {36876, "decryption failed"},
    {36877, "encryption failed"},
    {36878, "decryption failed"},
    {36879, "signature verification failed"},
    {36880, "certificate could not be parsed"},
    {36896, "PIN locked"},
    {36897, "PIN wrong or missing"},
    {36898, "crypto library not initialised, or no slot selected"},
    {36899, "certificate enumeration failed / no certificate for signing"},
    {36901, "signing failed"},
    {36912, "key generation on the card failed"},
    {36913, "certificate import failed"},
    {36914, "chip certificate content unavailable"},
    {36915, "GPKI chip certificate content unavailable"},
    {36928, "component authentication failed"},
    {36929, "component authentication failed"},
    {38194, "certificate import failed"},
    {38195, "certificate import failed"},
    {38196, "certificate import failed"},
};

}  // namespace

// The span views the constant table without copying it, so it stays valid for the life of the
// program, and its size follows the number of rows.
std::span<const KnownErrorCode> knownErrorCodes() { return kKnownErrorCodes; }

// Scans the rows and compares codes only. 0 has a row and so counts as known, which makes the
// message after a reset "Success(0)"; 36900 lies between two listed codes but has no row, so it is
// unknown.
bool isKnownErrorCode(int code) {
  return std::any_of(std::begin(kKnownErrorCodes), std::end(kKnownErrorCodes),
                     [code](const KnownErrorCode& known) { return known.code == code; });
}

}  // namespace pkcs11comp
