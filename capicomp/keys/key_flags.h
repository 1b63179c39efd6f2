#pragma once
// The flags a new key is generated with: the key length in the upper 16 bits and, only for
// the providers whose name begins with "Microsoft", how the key may be exported and used.

#include <cstdint>
#include <string_view>

namespace capicomp {

// `genKeyFlags` as kept in `genKeyMode`: 0 to 3 as given (bit 0 exportable, bit 1
// user-protected), any other value 1.
std::int32_t normaliseGenKeyFlags(std::int32_t genKeyFlags);

// CRYPT_EXPORTABLE when bit 0 of `genKeyMode` is set, else CRYPT_ARCHIVABLE (the creator may
// still read the key once, for the consistency check); CRYPT_USER_PROTECTED for bit 1.
std::uint32_t keyGenerationFlags(std::string_view providerName, std::int32_t keyBits,
                                 std::int32_t genKeyMode);

}  // namespace capicomp
