/*
 * Turns a CryptoAPI private key blob and its certificate into the mobile key record and encrypts
 * that under a password. The builder checks the blob's size against its stated key length before
 * it cuts out the numbers, and reverses each one, because the blob is little-endian and the record
 * big-endian. Encryption is a separate step that derives the key from the password, runs the
 * cipher and encodes the result as Base64.
 */
#include "capicomp/mobile/mobile_key_record.h"

#include <openssl/evp.h>

#include <bit>

#include "capicomp/crypt/block_cipher.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/result_codes.h"
#include "platform/ossl.h"
#include "platform/store/key_blob.h"

namespace capicomp {
namespace {

constexpr std::size_t kBlobHeaderBytes = 8;  // BLOBHEADER before RSAPUBKEY
// The 8-byte header is followed by three 4-byte fields, magic, bit length and public exponent: 8 +
// 12 = 20.
constexpr std::size_t kNumbersOffset = 20;   // where the modulus starts
constexpr std::size_t kDateDigits = 14;
constexpr std::uint8_t kKeySuffix[] = {'Q', 'Z', 'E', 'P'};

std::uint32_t littleEndian32(std::span<const std::uint8_t> at) {
  // The cast matters for a top byte of 0x80 or more, which would otherwise be shifted into the
  // sign bit of an int. The caller must pass at least four bytes.
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void appendBigEndian32(ByteBuffer& out, std::uint32_t value) {
  const std::uint8_t bytes[] = {
      static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  out.append(bytes);
}

void appendWithLength(ByteBuffer& out, std::span<const std::uint8_t> bytes) {
  appendBigEndian32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// The serial number's content bytes as the certificate encodes them (a leading zero kept).
std::optional<ByteBuffer> serialBytes(X509* certificate) {
  unsigned char* encoded = nullptr;
  // Given a null pointer, OpenSSL allocates the encoding itself, so `owner` has to free it on
  // every path.
  const int total = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &encoded);
  const ossl::Memory<> owner(encoded);
  if (total <= 0) return std::nullopt;
  const unsigned char* content = encoded;
  long length = 0;
  int tag = 0, cls = 0;
  // This moves `content` past the tag and length, and the 0x80 bit of the result marks a malformed
  // header. Serial 0x80 is encoded as 02 02 00 80, so 00 80 is returned.
  if (ASN1_get_object(&content, &length, &tag, &cls, total) & 0x80) return std::nullopt;
  return ByteBuffer({content, static_cast<std::size_t>(length)});
}

// The span only borrows the text, so the string must outlive its use.
std::span<const std::uint8_t> textSpan(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<ByteBuffer> buildMobileKeyRecord(std::span<const std::uint8_t> blob,
                                               const CertInfo& certificate) {
  // The size test comes first, so that the type byte and the fields at offsets 12 and 16 can be
  // read.
  if (blob.size() < kNumbersOffset || blob[0] != platform::PRIVATEKEYBLOB ||
      !certificate.decoded()) {
    return std::nullopt;
  }
  const std::uint32_t bits = littleEndian32(blob.subspan(kBlobHeaderBytes + 4));
  const std::size_t whole = bits / 8, half = bits / 16;
  // For 2048 bits `whole` is 256 and `half` 128, so the blob must have 20 + 512 + 640 = 1172
  // bytes. The exact match keeps each `subspan` in the loop below within the blob.
  if (bits == 0 || blob.size() != kNumbersOffset + 2 * whole + 5 * half) return std::nullopt;

  const auto serial = serialBytes(certificate.certificate());
  const std::string commonName = certificate.subjectCN();
  const std::string notBefore = certificate.notBefore(DateForm::kCompact);
  const std::string notAfter = certificate.notAfter(DateForm::kCompact);
  // The dates go into the record without a length, so any other size would shift the fields after
  // them.
  if (!serial || notBefore.size() != kDateDigits || notAfter.size() != kDateDigits) {
    return std::nullopt;
  }
  unsigned char thumbprint[20];
  if (EVP_Digest(certificate.der().data(), certificate.der().size(), thumbprint, nullptr,
                 EVP_sha1(), nullptr) != 1) {
    return std::nullopt;
  }

  ByteBuffer record;
  record.append(textSpan("MERO"));
  appendBigEndian32(record, bits);
  appendBigEndian32(record, littleEndian32(blob.subspan(kBlobHeaderBytes + 8)));
  // The blob's numbers, little-endian, in the record's order: modulus, the five halves, the
  // private exponent.
  ByteBuffer number;
  std::size_t offset = kNumbersOffset;
  for (const std::size_t length : {whole, half, half, half, half, half, whole}) {
    number.assignReversed(blob.subspan(offset, length));
    record.append(number.bytes());
    offset += length;
  }
  appendWithLength(record, textSpan(commonName));
  appendWithLength(record, serial->bytes());
  record.append(thumbprint);
  record.append(textSpan(notBefore));
  record.append(textSpan(notAfter));
  appendWithLength(record, certificate.der().bytes());
  return record;
}

std::optional<ByteBuffer> mobileRecordKey(std::string_view password) {
  ByteBuffer key;
  // The 20 digest bytes and the 4 suffix bytes fill the three 8-byte DES keys.
  key.allocate(24);
  unsigned int length = 0;
  if (EVP_Digest(password.data(), password.size(), key.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != 20) {
    return std::nullopt;
  }
  std::copy(std::begin(kKeySuffix), std::end(kKeySuffix), key.data() + 20);
  // DES parity: the low bit of every byte makes its number of one bits odd.
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The byte 0x50 has two one bits, so its low bit is set and it becomes 0x51; 0x45 is cut to
    // 0x44, also two, and returns to 0x45.
    const std::uint8_t high = key.data()[i] & 0xFE;
    key.data()[i] = static_cast<std::uint8_t>(high | (std::popcount(high) % 2 == 0 ? 1 : 0));
  }
  return key;
}

EncryptedRecord encryptMobileKeyRecord(const ByteBuffer& record, std::string_view password) {
  const auto key = mobileRecordKey(password);
  if (!key) return {code::kDigestError, {}};
  const CipherOutcome encrypted =
      cbcEncrypt(BlockCipher::kThreeKeyTripleDes, key->bytes(), record.bytes());
  if (encrypted.status != 0) return {code::kEncryptFailed, {}};
  auto text = base64Encode(encrypted.bytes.bytes());
  if (!text) return {code::kEncryptFailed, {}};
  return {code::kSuccess, std::move(*text)};
}

}  // namespace capicomp
