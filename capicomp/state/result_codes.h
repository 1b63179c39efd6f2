#pragma once
// The result codes this component produces (0 is success). Their texts are in
// message_table.cpp.

#include <cstdint>

namespace capicomp::code {

inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kKeyRecordNotWritten = 5;
inline constexpr std::int32_t kCannotCreateDirectory = 1001;
inline constexpr std::int32_t kCannotReadFile = 1002;
inline constexpr std::int32_t kCannotWriteFile = 1003;
inline constexpr std::int32_t kCertificateFileUnreadable = 1102;
inline constexpr std::int32_t kCertificateFileUnwritable = 1103;
inline constexpr std::int32_t kProtectedMode = 1500;
inline constexpr std::int32_t kWeakRsaKey = 1501;
inline constexpr std::int32_t kGeneralError = 5001;
inline constexpr std::int32_t kMemoryAllocation = 5002;
inline constexpr std::int32_t kNotSupported = 5004;
inline constexpr std::int32_t kWrongParameters = 5005;
inline constexpr std::int32_t kBase64Error = 5008;
inline constexpr std::int32_t kCertificateNotFound = 5010;
inline constexpr std::int32_t kCertificateExpired = 5011;
inline constexpr std::int32_t kCertificateNotYetValid = 5012;
inline constexpr std::int32_t kSubjectMismatch = 5014;
inline constexpr std::int32_t kInappropriateKeyUsage = 5017;
inline constexpr std::int32_t kDigestError = 5035;
inline constexpr std::int32_t kInvalidCertificateFormat = 5040;
inline constexpr std::int32_t kInvalidPkcs7Format = 5042;
inline constexpr std::int32_t kProviderNameError = 5046;
inline constexpr std::int32_t kProviderNotSupported = 5047;
inline constexpr std::int32_t kKeyMismatch = 5060;
inline constexpr std::int32_t kSignFailed = 5061;
inline constexpr std::int32_t kEncryptFailed = 5063;
inline constexpr std::int32_t kSignerNotChosen = 5067;
inline constexpr std::int32_t kUserCancelled = 5070;
// From here to kProviderAccessDenied the values run from 5200 to 5211 without a gap, so a new code
// can't be put between two of these.
inline constexpr std::int32_t kListingProvidersFailed = 5200;
inline constexpr std::int32_t kOpenPersonalStoreFailed = 5201;
inline constexpr std::int32_t kChainMissing = 5202;
inline constexpr std::int32_t kAcquireProviderFailed = 5203;
inline constexpr std::int32_t kPrivateKeyNotFound = 5204;
inline constexpr std::int32_t kPrivateKeyNotExportable = 5205;
inline constexpr std::int32_t kPersonalStoreAccessDenied = 5206;
inline constexpr std::int32_t kPfxFormatIncorrect = 5207;
// A result code, numbered separately from the system status codes: syserr::kInvalidPassword is 86
// and unsigned, this is 5208 and signed, so the two must not be compared.
inline constexpr std::int32_t kPfxPasswordError = 5208;
inline constexpr std::int32_t kPasswordConfirmMismatch = 5209;
inline constexpr std::int32_t kPfxStoreAccessDenied = 5210;
inline constexpr std::int32_t kProviderAccessDenied = 5211;
inline constexpr std::int32_t kCardNotReady = 5225;
inline constexpr std::int32_t kMemoryStoreFailed = 5226;
inline constexpr std::int32_t kKeyLengthError = 5301;
inline constexpr std::int32_t kKeyGenerationFailed = 5302;
inline constexpr std::int32_t kBadAsn1Encoding = 5305;
inline constexpr std::int32_t kCannotReadPfx = 5401;
inline constexpr std::int32_t kCannotWritePfx = 5402;
inline constexpr std::int32_t kFileNotFound = 5902;
inline constexpr std::int32_t kPermissionDenied = 5906;
// The last block, 9001 to 9006, has no gaps either. It stands apart from kEncryptFailed (5063), so
// a test for one encryption failure does not catch the other.
inline constexpr std::int32_t kEncryptionAlgorithm = 9001;
inline constexpr std::int32_t kEncryptedFormat = 9002;
inline constexpr std::int32_t kPasswordLength = 9003;
inline constexpr std::int32_t kEncryptionError = 9004;
inline constexpr std::int32_t kDecryptionError = 9005;
inline constexpr std::int32_t kNoDecryptionCertificate = 9006;

}  // namespace capicomp::code
