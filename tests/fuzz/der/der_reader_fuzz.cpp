// Arbitrary bytes through the DER reader and the certificate-parts reader: no crash, no read
// outside the input, every element found inside its parent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pkcs11comp/sign/certificate_parts.h"
#include "pkcs11comp/sign/der_reader.h"

namespace {

void walk(std::span<const std::uint8_t> input, int depth) {
  pkcs11comp::der::Reader reader(input);
  while (std::optional<pkcs11comp::der::Element> e = reader.next()) {
    if (e->encoding.data() < input.data() ||
        e->encoding.data() + e->encoding.size() > input.data() + input.size() ||
        e->contents.data() + e->contents.size() != e->encoding.data() + e->encoding.size()) {
      std::abort();
    }
    if (e->constructed() && depth < 64) walk(e->contents, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  walk(input, 0);
  pkcs11comp::der::isWellFormed(input, 32);
  if (auto parts = pkcs11comp::readCertificateParts(input)) {
    if (parts->issuer.data() < data || parts->serialNumber.data() < data ||
        parts->issuer.data() + parts->issuer.size() > data + size ||
        parts->serialNumber.data() + parts->serialNumber.size() > data + size) {
      std::abort();
    }
  }
  return 0;
}
