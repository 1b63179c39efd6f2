/*
 * Turns the requested key length and mode into the flag word that enrolment passes to generateKey.
 */
#include "capicomp/keys/key_flags.h"

#include "platform/store/key_container.h"

namespace capicomp {

std::int32_t normaliseGenKeyFlags(std::int32_t genKeyFlags) {
  return genKeyFlags >= 0 && genKeyFlags <= 3 ? genKeyFlags : 1;
}

std::uint32_t keyGenerationFlags(std::string_view providerName, std::int32_t keyBits,
                                 std::int32_t genKeyMode) {
  // 2048 bits become 0x08000000, which leaves the low 16 bits free for the flags below.
  std::uint32_t flags = static_cast<std::uint32_t>(keyBits) << 16;
  if (!providerName.starts_with("Microsoft")) return flags;
  flags |= (genKeyMode & 1) ? platform::CRYPT_EXPORTABLE : platform::CRYPT_ARCHIVABLE;
  if (genKeyMode & 2) flags |= platform::CRYPT_USER_PROTECTED;
  return flags;
}

}  // namespace capicomp
