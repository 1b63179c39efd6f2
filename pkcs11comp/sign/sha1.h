#pragma once
// SHA-1 digests of bytes and of streamed files.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pkcs11comp/sign/input_file.h"

namespace pkcs11comp {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::span<const std::uint8_t> data);

enum class StreamedDigestStatus { kOk, kNoData, kReadError };

struct StreamedDigest {
  StreamedDigestStatus status = StreamedDigestStatus::kNoData;
  Sha1Digest digest{};
};

// SHA-1 of the file at `path` (UTF-8), read in 1 MiB slices until its end, so memory stays
// flat whatever the size. kNoData: the file cannot be opened or holds no bytes.
StreamedDigest sha1OfFile(const std::string& path);
// The same for a file already open. kReadError also for a file that ends before the size it
// had when it was opened: it was cut short while being read, and a digest of what was left
// would pass for the digest of the file.
StreamedDigest sha1OfFile(InputFile& file);

}  // namespace pkcs11comp
