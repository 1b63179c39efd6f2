#pragma once
// Choosing the certificate (and on a token its key) that signing uses, the selected
// certificate's getters, and the GPKI card calls.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pkcs11comp {

// 1: signing certificate, 2: encryption certificate (ignored in PFX mode). 0 or a code.
int SelectCert(int certType);

std::string GetSelectedCertB64();
std::string GetSelectedCertSerial();
std::string GetSelectedCertSubject();
std::string GetSelectedCertIssuer();
std::string GetSelectedCertNotBefore();
std::string GetSelectedCertNotAfter();
std::string GetCertFinger();
std::string GetHiCertType();
std::string GetHiCertTailCitizenID();
std::string GetCardPriSec();
std::string GetHiCertUniformOrganizationID();

// The 16 bytes of the token's serial number, blanks included; "" on failure.
std::string GetGPKICardNo();

// readUserData of "ICCDFCDLL.dll"; its non-zero results are passed on unchanged and never
// recorded as the last error. A missing library or function answers kGpkiLibraryMissing.
inline constexpr int kGpkiLibraryMissing = 8001;
int readGPKIUserData(std::optional<std::string_view> userPin, std::optional<std::string_view> sno);
// How much of the delivered user data is kept: the lowest index above 1 that holds 0xFF, 0 when
// none does. So data that is not padded keeps nothing, and an 0xFF inside the data ends it.
std::size_t gpkiKeptLength(std::span<const unsigned char> delivered);
// Base64 of the user data read last, "" when none.
std::string getGPKIUserData();

}  // namespace pkcs11comp
