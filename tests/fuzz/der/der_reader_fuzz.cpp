// Arbitrary bytes through the DER reader and the certificate-parts reader: no crash, no read
// outside the input, every element found inside its parent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/der/certificate_parts.h"
#include "platform/der/der_reader.h"

namespace {

void walk(std::span<const std::uint8_t> input, int depth) {
  platform::der::Reader reader(input);
  while (std::optional<platform::der::Element> e = reader.next()) {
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
  platform::der::isWellFormed(input, 32);
  if (auto parts = platform::der::readCertificateParts(input)) {
    if (parts->issuer.data() < data || parts->serialNumber.data() < data ||
        parts->issuer.data() + parts->issuer.size() > data + size ||
        parts->serialNumber.data() + parts->serialNumber.size() > data + size) {
      std::abort();
    }
  }
  return 0;
}
