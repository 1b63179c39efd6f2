/*
 * Draws 16 random bytes, writes them as 32 hex digits and cuts those at 8, 12, 16 and 20 to place
 * the dashes.
 */
#include "capicomp/state/container_name.h"

#include <cstdint>

#include "capicomp/state/hex.h"
#include "platform/random.h"

namespace capicomp {

std::string makeContainerName() {
  std::uint8_t bytes[16];
  platform::randomBytes(bytes, sizeof bytes);
  const std::string digits = hexEncode(bytes);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
         digits.substr(16, 4) + "-" + digits.substr(20, 12);
}

}  // namespace capicomp
