/*
 * Seals byte strings into self-contained blobs and opens them again, using one key file per user.
 * Both protectData and unprotectData read that file anew through loadUserKey, which makes it when
 * it is absent, and then take a cipher context from gcmContext with the magic already fed in as
 * associated data. No key stays in memory between calls. File faults and cipher faults both leave
 * as PlatformError.
 */
#include "platform/store/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/ossl.h"
#include "platform/random.h"
#include "platform/store/status.h"
#include "platform/store/store_paths.h"

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'N', 'V', 'P', '1'};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Wiped when it goes out of scope.
struct UserKey {
  std::array<std::uint8_t, kKeySize> bytes{};
  ~UserKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reads errno before building any string, since that may change it. Callers must therefore come
// here straight after the failed call, or put the saved value back first as createKey does.
[[noreturn]] void fileFailure(const std::string& path, const char* what) {
  const int error = errno;
  throw PlatformError(
      statusForErrno(error, error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : NTE_FAIL),
      std::string(what) + " " + path + ": " + std::strerror(error));
}

// False means only that the file does not exist, which lets loadUserKey make one. Every other
// fault throws, so a damaged or unreadable key is never replaced by a new one, which would make
// the existing blobs unreadable.
bool readKey(const std::string& path, UserKey& key) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return false;
    fileFailure(path, "cannot open");
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) fileFailure(path, "cannot stat");
  // Checked on the open descriptor, so the answer concerns the very file that is read below. Mode
  // 0600 & 077 is 0 and passes; 0640 & 077 is 040 and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    throw PlatformError(ERROR_ACCESS_DENIED, path + " is not a private file of this user");
  }
  if (st.st_size != static_cast<off_t>(kKeySize) ||
      ::read(fd.get(), key.bytes.data(), kKeySize) != static_cast<ssize_t>(kKeySize)) {
    throw PlatformError(ERROR_FILE_CORRUPT, path + " does not hold a protection key");
  }
  return true;
}

// Writes a fresh key to a private temporary file and links it into place, so a reader never
// sees a half-written key and two processes making it at once agree on one.
void createKey(const std::string& path) {
  UserKey key;
  randomBytes(key.bytes.data(), key.bytes.size());
  // mkostemp writes the chosen name over the X's. The file sits beside the target because link()
  // cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) fileFailure(path, "cannot create");
  // The steps stop at the first failure, and fsync comes before the link so that the final name
  // refers to data already flushed.
  const bool written =
      fchmod(fd.get(), 0600) == 0 &&
      ::write(fd.get(), key.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
      fsync(fd.get()) == 0;
  // link() fails with EEXIST instead of replacing, so the first process to get here wins. A rename
  // would overwrite a key that may already have sealed something.
  const int linkResult = written ? ::link(temp.c_str(), path.c_str()) : -1;
  const int linkErrno = errno;
  ::unlink(temp.c_str());
  if (!written || (linkResult != 0 && linkErrno != EEXIST)) {
    errno = linkErrno;
    fileFailure(path, "cannot write");
  }
}

void loadUserKey(UserKey& key) {
  const std::string path = storeFilePath("protect.key");
  if (readKey(path, key)) return;
  createKey(path);
  // Read back instead of keeping the key just generated: when another process won the link, its
  // key is the one in the file.
  if (!readKey(path, key)) throw PlatformError(NTE_FAIL, "protection key vanished: " + path);
}

ossl::Ptr<EVP_CIPHER_CTX> gcmContext(const UserKey& key, const std::uint8_t* nonce, bool encrypt) {
  ossl::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce,
                                encrypt ? 1 : 0) != 1) {
    throw PlatformError(NTE_FAIL, "AES-256-GCM is not available");
  }
  int ignored = 0;
  // A null output buffer marks the input as associated data: the magic is covered by the tag but
  // not encrypted. It has to go in before any text, and identically in both directions.
  if (EVP_CipherUpdate(ctx.get(), nullptr, &ignored, kMagic.data(), kMagic.size()) != 1) {
    throw PlatformError(NTE_FAIL, "AES-256-GCM failed");
  }
  return ctx;
}

}  // namespace

std::vector<std::uint8_t> protectData(std::span<const std::uint8_t> plain) {
  UserKey key;
  loadUserKey(key);
  // For 100 plain bytes this is 4 + 12 + 100 + 16 = 132; empty input still gives 32.
  std::vector<std::uint8_t> blob(kMagic.size() + kNonceSize + plain.size() + kTagSize);
  std::copy(kMagic.begin(), kMagic.end(), blob.begin());
  std::uint8_t* nonce = blob.data() + kMagic.size();
  randomBytes(nonce, kNonceSize);
  auto ctx = gcmContext(key, nonce, true);
  std::uint8_t* out = nonce + kNonceSize;
  int length = 0;
  int last = 0;
  // GCM does not pad, so the ciphertext is as long as the plaintext and the tag starts at out +
  // plain.size().
  if (EVP_EncryptUpdate(ctx.get(), out, &length, plain.data(), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + length, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) != 1) {
    throw PlatformError(NTE_FAIL, "AES-256-GCM encryption failed");
  }
  return blob;
}

std::vector<std::uint8_t> unprotectData(std::span<const std::uint8_t> blob) {
  constexpr std::size_t kOverhead = kMagic.size() + kNonceSize + kTagSize;
  // The size test comes first so that the comparison and the subtraction below stay within the
  // blob.
  if (blob.size() < kOverhead || !std::equal(kMagic.begin(), kMagic.end(), blob.begin())) {
    throw PlatformError(NTE_BAD_DATA, "not a protected data blob");
  }
  UserKey key;
  loadUserKey(key);
  const std::uint8_t* nonce = blob.data() + kMagic.size();
  const std::uint8_t* in = nonce + kNonceSize;
  const std::size_t size = blob.size() - kOverhead;
  auto ctx = gcmContext(key, nonce, false);
  std::vector<std::uint8_t> plain(size);
  int length = 0;
  int last = 0;
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(in + size, in + size + kTagSize, tag.begin());
  // The tag has to be set before the final call, which is the one that compares it.
  const bool ok =
      EVP_DecryptUpdate(ctx.get(), plain.data(), &length, in, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &last) == 1;
  if (!ok) {
    // The update step has already written unverified plaintext here, so it is wiped before the
    // error leaves.
    OPENSSL_cleanse(plain.data(), plain.size());
    throw PlatformError(NTE_BAD_DATA, "protected data does not verify");
  }
  return plain;
}

}  // namespace platform
