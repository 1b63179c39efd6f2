#pragma once
// Cryptographic random bytes from the kernel.

#include <cstddef>
#include <cstdint>

namespace platform {

// Fills `out` with `size` random bytes; throws std::system_error if the kernel refuses.
void randomBytes(void* out, std::size_t size);

}  // namespace platform
