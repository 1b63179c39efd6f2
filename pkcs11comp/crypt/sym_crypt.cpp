/*
 * Enciphers and deciphers texts under a key given as text, and keeps each result as Base64 in its
 * own field of the component state for the matching getter. Both operations check the crypto
 * state, then the data, then the key, so the first of these that fails decides the error. The
 * cipher itself runs in tripleDesEncrypt and tripleDesDecrypt, and a failure leaves the stored
 * result unchanged.
 */
#include "pkcs11comp/crypt/sym_crypt.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "pkcs11comp/crypt/triple_des.h"
#include "pkcs11comp/sign/utf16le_bytes.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"

namespace pkcs11comp {
namespace {

constexpr const char* kShortKey = "Param : Key must have at least 24 bytes!!";

// Details by CipherStep.
constexpr std::array<const char*, 3> kEncryptDetails{"openssl EVP_EncryptInit_ex error!!",
                                                     "openssl EVP_EncryptUpdate error!!",
                                                     "openssl EVP_EncryptFinal_ex error!!"};
// Same order as CipherStep, like the list above; SymDecrypt also uses the last entry directly.
constexpr std::array<const char*, 3> kDecryptDetails{"openssl EVP_DecryptInit_ex error!!",
                                                     "openssl EVP_DecryptUpdate error!!",
                                                     "openssl EVP_DecryptFinal_ex error!!"};

// The first 24 bytes of the key text, wiped when it goes.
class KeyBytes {
 public:
  // Reads 24 bytes without looking at the text's length, so usableKey must have accepted the text
  // first.
  explicit KeyBytes(std::string_view text) { std::copy_n(text.begin(), key_.size(), key_.begin()); }
  // Copying is barred so that no second copy of the key is made through this class.
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes() { OPENSSL_cleanse(key_.data(), key_.size()); }
  const TripleDesKey& get() const { return key_; }

 private:
  TripleDesKey key_{};
};

bool usableKey(std::optional<std::string_view> key) {
  return key && key->size() >= std::tuple_size_v<TripleDesKey>;
}

}  // namespace

int SymEncrypt(std::optional<std::string_view> key, std::optional<std::u16string_view> data) {
  ComponentState& state = componentState();
  resetLastError();
  if (!state.cryptoInitialised) return fail(err::NotInitialised, "No init crypto!!");
  if (!data || data->empty()) return fail(err::Parameter, "no encrypt data!!");
  if (!usableKey(key)) return fail(err::Parameter, kShortKey);

  const KeyBytes keyBytes(*key);
  // The text "ab" becomes the four bytes 61 00 62 00, is padded to 8 and gives 12 Base64
  // characters. A text of four such letters already fills 8 bytes and gets a whole padding block,
  // giving 16 bytes and 24 characters.
  CipherResult result = tripleDesEncrypt(keyBytes.get(), utf16leBytes(*data));
  if (!result.ok) {
    return fail(err::EncryptFailed, kEncryptDetails[static_cast<int>(result.failedStep)]);
  }
  state.symEncryptResult = base64Encode(result.bytes);
  return err::Success;
}

int SymDecrypt(std::optional<std::string_view> key, std::optional<std::string_view> base64Data) {
  ComponentState& state = componentState();
  resetLastError();
  if (!state.cryptoInitialised) return fail(err::NotInitialised, "No init crypto!!");
  // Unlike in SymEncrypt, only a missing text is refused here; an empty one goes on to the
  // decoder.
  if (!base64Data) return fail(err::Parameter, "no decrypt data!!");
  if (!usableKey(key)) return fail(err::Parameter, kShortKey);

  // Text that is not Base64 cannot be a ciphertext of ours: it fails as damaged data does.
  std::optional<Bytes> cipher = base64Decode(*base64Data);
  if (!cipher) return fail(err::DecryptFailed, kDecryptDetails[2]);

  const KeyBytes keyBytes(*key);
  CipherResult result = tripleDesDecrypt(keyBytes.get(), *cipher);
  if (!result.ok) {
    return fail(err::DecryptFailed, kDecryptDetails[static_cast<int>(result.failedStep)]);
  }
  state.symDecryptResult = base64Encode(result.bytes);
  // The deciphered bytes are wiped once their Base64 form is stored, as freeing the vector would
  // not clear them.
  OPENSSL_cleanse(result.bytes.data(), result.bytes.size());
  return err::Success;
}

std::string GetSymEncryptedData() { return componentState().symEncryptResult; }
std::string GetSymDecryptedData() { return componentState().symDecryptResult; }

}  // namespace pkcs11comp
