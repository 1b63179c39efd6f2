#pragma once
// Key generation and PKCS#10 requests: a new RSA key in a new key container of the chosen
// provider, checked, its request signed with it, and a key record written so that the issued
// certificate can find the key again. A successful operation's containers and key records are
// kept and nothing here deletes them later; a failed one, whatever its failing step, takes
// away every container and record it made (both keys of a pair).

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// One key usable for signing and key exchange (AT_KEYEXCHANGE); its one-line Base64 request,
// also kept as `csrForSign`, or empty on failure. `keyBits` 1024, 2048 or 4096, else 5301
// before anything is made; `genKeyFlags` bit 0 exportable, bit 1 user-protected (other
// values count as 1).
std::string CreatePKCS10(Component& component, std::u16string_view commonName, std::int32_t keyBits,
                         std::int32_t genKeyFlags);
// A signing key (AT_SIGNATURE) and then an encryption key (AT_KEYEXCHANGE) for the same
// common name, each with its own container and key record; their requests are read with
// GetCsrForSign and GetCsrForEncrypt, and both are empty when either key fails.
std::int32_t CreatePKCS10Pair(Component& component, std::u16string_view commonName,
                              std::int32_t keyBits, std::int32_t genKeyFlags);

// The requests of the last CreatePKCS10 or CreatePKCS10Pair; `errorCode` is left alone.
std::string GetCsrForSign(Component& component);
std::string GetCsrForEncrypt(Component& component);

}  // namespace capicomp
