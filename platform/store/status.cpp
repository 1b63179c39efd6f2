#include "platform/store/status.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The view owns nothing; the rows below point it at string literals, which last as long as the
// program.
struct StatusRow {
  std::uint32_t status;
  std::string_view text;
};

// Statuses that stand for a system error number, with the system's text for it.
struct ErrnoRow {
  std::uint32_t status;
  int errnum;
};

constexpr std::array kErrnoStatuses = {
    ErrnoRow{ERROR_DISK_FULL, ENOSPC},
    ErrnoRow{ERROR_DISK_FULL, EDQUOT},
    ErrnoRow{ERROR_WRITE_PROTECT, EROFS},
};

// The array's length is deduced from its rows, so a new row needs no count changed. Order matters
// only for a repeated code, where the first row would win.
constexpr std::array kStatusTexts = {
    StatusRow{ERROR_FILE_NOT_FOUND, "The item was not found."},
    StatusRow{ERROR_ACCESS_DENIED, "Access is denied."},
    StatusRow{ERROR_INVALID_PASSWORD, "The password is not correct."},
    StatusRow{ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    StatusRow{ERROR_BUSY, "The store is in use by another process."},
    StatusRow{ERROR_CANCELLED, "The operation was cancelled by the user."},
    StatusRow{ERROR_NOT_ENOUGH_QUOTA, "The store has no room left for this."},
    StatusRow{ERROR_FILE_CORRUPT, "The store file is damaged and cannot be read."},
    StatusRow{NTE_BAD_KEY, "The key is not valid."},
    StatusRow{NTE_BAD_DATA, "The data is not valid."},
    StatusRow{NTE_BAD_ALGID, "The algorithm is not valid."},
    StatusRow{NTE_BAD_FLAGS, "The flags are not valid."},
    StatusRow{NTE_BAD_KEY_STATE, "The key cannot be used in this way."},
    StatusRow{NTE_NO_KEY, "The key does not exist."},
    StatusRow{NTE_EXISTS, "The key container already exists."},
    StatusRow{NTE_PERM, "Access to the key is denied."},
    StatusRow{NTE_BAD_PROV_TYPE, "The provider type is not valid."},
    StatusRow{NTE_BAD_KEYSET, "The key container does not exist."},
    StatusRow{NTE_KEYSET_NOT_DEF, "The provider is not installed."},
    StatusRow{NTE_FAIL, "An internal error occurred."},
    StatusRow{CRYPT_E_NOT_FOUND, "The object or property was not found."},
    StatusRow{CRYPT_E_NO_DECRYPT_CERT,
              "No certificate with a private key can decrypt the message."},
};

}  // namespace

std::string_view statusText(std::uint32_t status) {
  for (const auto& row : kErrnoStatuses) {
    // The untranslated text: pages compare it, whatever the user's locale.
    if (row.status == status) return strerrordesc_np(row.errnum);
  }
  const auto row = std::find_if(kStatusTexts.begin(), kStatusTexts.end(),
                                [status](const StatusRow& r) { return r.status == status; });
  return row == kStatusTexts.end() ? std::string_view{} : row->text;
}

std::uint32_t statusForErrno(int errnum, std::uint32_t otherwise) {
  const auto row = std::find_if(kErrnoStatuses.begin(), kErrnoStatuses.end(),
                                [errnum](const ErrnoRow& r) { return r.errnum == errnum; });
  return row == kErrnoStatuses.end() ? otherwise : row->status;
}

}  // namespace platform
