#pragma once
// Encoded contents (subidentifiers) of the object identifiers the signature and request
// builders write.

#include <array>
#include <cstdint>

namespace platform::der::oid {

// 1.2.840.113549.1.7.1
inline constexpr std::array<std::uint8_t, 9> kData{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x0D, 0x01, 0x07, 0x01};
// 1.2.840.113549.1.7.2
inline constexpr std::array<std::uint8_t, 9> kSignedData{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                         0x0D, 0x01, 0x07, 0x02};
// 1.3.14.3.2.26
inline constexpr std::array<std::uint8_t, 5> kSha1{0x2B, 0x0E, 0x03, 0x02, 0x1A};
// 1.2.840.113549.1.1.1
inline constexpr std::array<std::uint8_t, 9> kRsaEncryption{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                            0x0D, 0x01, 0x01, 0x01};
// 1.2.840.113549.1.1.5
inline constexpr std::array<std::uint8_t, 9> kSha1WithRsaEncryption{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                                    0x0D, 0x01, 0x01, 0x05};
// 1.2.840.113549.1.1.11
inline constexpr std::array<std::uint8_t, 9> kSha256WithRsaEncryption{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                                      0x0D, 0x01, 0x01, 0x0B};
// 2.5.4.3
inline constexpr std::array<std::uint8_t, 3> kCommonName{0x55, 0x04, 0x03};
// 1.2.840.113549.1.9.3
inline constexpr std::array<std::uint8_t, 9> kContentType{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x09, 0x03};
// 1.2.840.113549.1.9.4
inline constexpr std::array<std::uint8_t, 9> kMessageDigest{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                            0x0D, 0x01, 0x09, 0x04};
// 1.2.840.113549.1.9.5
inline constexpr std::array<std::uint8_t, 9> kSigningTime{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x09, 0x05};

}  // namespace platform::der::oid
