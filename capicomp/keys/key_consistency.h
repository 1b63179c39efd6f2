#pragma once
// The check every generated key passes before a request is made for it (a failed check is
// reported as a weak key).

#include <cstdint>
#include <span>

namespace capicomp {

// True when the RSA private key in `privateKeyBlob` (PRIVATEKEYBLOB layout, key_blob.h) is
// consistent: p·q = n, d mod (p−1) = dp, d mod (q−1) = dq, q⁻¹ mod p = qInv,
// e·d mod (p−1)(q−1) = 1 and gcd(e, (p−1)(q−1)) = 1. A blob of the wrong size or a failing
// arithmetic step fails the check.
bool keyConsistencyCheck(std::span<const std::uint8_t> privateKeyBlob);

}  // namespace capicomp
