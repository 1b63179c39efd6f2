#pragma once
// Failures of the store layers. Every operation of the registry, the certificate stores, the
// key containers, the chain engine and data protection reports a failure by throwing
// PlatformError, whose status() is the system status code that the certificate component
// keeps as its capiErrorCode. Error texts name what failed, never a password or key bytes.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Status codes, with the values callers compare against.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_INVALID_PASSWORD = 86;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BUSY = 170;
inline constexpr std::uint32_t ERROR_CANCELLED = 1223;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;
inline constexpr std::uint32_t ERROR_FILE_CORRUPT = 1392;
inline constexpr std::uint32_t NTE_BAD_KEY = 0x80090003;
inline constexpr std::uint32_t NTE_BAD_DATA = 0x80090005;
inline constexpr std::uint32_t NTE_BAD_ALGID = 0x80090008;
inline constexpr std::uint32_t NTE_BAD_FLAGS = 0x80090009;
inline constexpr std::uint32_t NTE_BAD_KEY_STATE = 0x8009000B;
inline constexpr std::uint32_t NTE_NO_KEY = 0x8009000D;
inline constexpr std::uint32_t NTE_EXISTS = 0x8009000F;
inline constexpr std::uint32_t NTE_PERM = 0x80090010;
inline constexpr std::uint32_t NTE_BAD_PROV_TYPE = 0x80090014;
inline constexpr std::uint32_t NTE_BAD_KEYSET = 0x80090016;
inline constexpr std::uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr std::uint32_t NTE_FAIL = 0x80090020;
inline constexpr std::uint32_t CRYPT_E_NOT_FOUND = 0x80092004;
inline constexpr std::uint32_t CRYPT_E_NO_DECRYPT_CERT = 0x8009200C;

class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::uint32_t status, const std::string& what)
      : std::runtime_error(what), status_(status) {}
  std::uint32_t status() const noexcept { return status_; }

 private:
  std::uint32_t status_;
};

// This platform's text for a status code above, without the code itself; empty for a code
// it has no text for. A full or read-only disk gets the system's own text for it.
std::string_view statusText(std::uint32_t status);

// The status for a system error number where it names a disk that takes no more writes
// (ERROR_DISK_FULL, ERROR_WRITE_PROTECT), else `otherwise`.
std::uint32_t statusForErrno(int errnum, std::uint32_t otherwise);

// Whether `status` says a store refused a write because its disk is full or read-only:
// everything already stored can still be read.
inline bool isWriteRefusal(std::uint32_t status) {
  return status == ERROR_DISK_FULL || status == ERROR_WRITE_PROTECT;
}

}  // namespace platform
