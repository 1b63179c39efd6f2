#pragma once
// The order of the component's automation interface, kept for a platform that has COM: a
// facade there must put its methods in exactly this order (clients bind by slot) and give
// them these dispatch identifiers (script binds by those). Nothing on this platform builds
// the interface itself.

#include <array>
#include <cstddef>

namespace capicomp::com {

// Methods that exist in the interface but that its type library leaves out: script cannot
// reach them by name.
inline constexpr int kNotInTypeLibrary = 0;

struct Method {
  const char* name;
  int dispatchId;
};

// The first build's interface: its own methods after the seven inherited ones, by slot.
inline constexpr std::array<Method, 62> kVurmoMethods{{
    {"GetVersion", 1},
    {"GetErrorCode", 2},
    {"GetErrorMsg", 3},
    {"GetCapiErrorCode", 4},
    {"GetCapiErrorMsg", 5},
    {"GetMacAddress", 6},
    {"GetOSName", 7},
    {"GetUserHomePath", 8},
    {"RegReadHKCU", 20},
    {"RegWriteHKCUInt", 21},
    {"RegWriteHKCUStr", 22},
    {"Hash", 30},
    {"HashFile", 31},
    {"SetProviderName", 40},
    {"CreatePKCS10", 41},
    {"CreatePKCS10Pair", 42},
    {"GetCsrForSign", 43},
    {"GetCsrForEncrypt", 44},
    {"AcceptPKCS7", 45},
    {"SetDefaultPfxFileName", 50},
    {"PresetPasswdLengthRange", 51},
    {"ChangePfxPasswd", 52},
    {"QueryPfxInfo", 53},
    {"ImportPfxToIE", 54},
    {"GetImportedPfxFilePath", 55},
    {"GetImportedPfxFileName", 56},
    {"ExportPfxFromIE", 60},
    {"ExportMobileFromPfx", 61},
    {"ExportMobileFromIE", 62},
    {"GetExportedPfxFilePath", 63},
    {"GetExportedPfxFileName", 64},
    {"SelectSigner", 70},
    {"GetSignerPfxFilePath", 71},
    {"GetSignerPfxFileName", 72},
    {"SignPkcs1", 73},
    {"SignPkcs7", 74},
    {"SelectSignerQRB", 75},
    {"GetCertB64", 80},
    {"GetCertSubject", 81},
    {"GetCertSubjectCN", 82},
    {"GetCertIssuer", 83},
    {"GetCertSerial", 84},
    {"GetCertNotBefore", 85},
    {"GetCertNotAfter", 86},
    {"GetCertFinger", 87},
    {"SymEncrypt", 90},
    {"SymDecrypt", 91},
    {"CertEncryptPkcs7", 92},
    {"CertDecryptPkcs7", 93},
    {"ChangePfxPasswdEx", kNotInTypeLibrary},
    {"SelectSignerEx", kNotInTypeLibrary},
    {"SelectSignerEx2", kNotInTypeLibrary},
    {"GetPortEx", kNotInTypeLibrary},
    {"DeleteIECert", kNotInTypeLibrary},
    {"GetIECertFinger", kNotInTypeLibrary},
    {"GetIECertNotAfter", kNotInTypeLibrary},
    {"GetIECertNotBefore", kNotInTypeLibrary},
    {"GetIECertIssuer", kNotInTypeLibrary},
    {"GetIECertSubject", kNotInTypeLibrary},
    {"GetIECertCommonName", kNotInTypeLibrary},
    {"GetIECertSerial", kNotInTypeLibrary},
    {"GetIECertCount", kNotInTypeLibrary},
}};

namespace detail {

// The part of the first build that the second keeps: the slots its type library describes.
inline constexpr std::size_t kSharedSlots = 49;

// A method the second build adds right after the shared method with dispatch identifier
// `after`.
struct Insertion {
  int after;
  Method method;
};
inline constexpr std::array<Insertion, 2> kSecondBuildInsertions{{
    {22, {"RegReadHKLM", 23}},
    {87, {"GetCertKeyUsage", 88}},
}};

// What the second build puts after the shared part, all in its type library.
inline constexpr std::array<Method, 9> kSecondBuildTail{{
    {"GetIECertCount", 101},
    {"GetIECertSerial", 102},
    {"GetIECertCommonName", 103},
    {"GetIECertSubject", 104},
    {"GetIECertIssuer", 105},
    {"GetIECertNotBefore", 106},
    {"GetIECertNotAfter", 107},
    {"GetIECertFinger", 108},
    {"DeleteIECert", 109},
}};

constexpr auto secondBuildMethods() {
  std::array<Method, kSharedSlots + kSecondBuildInsertions.size() + kSecondBuildTail.size()>
      methods{};
  std::size_t next = 0;
  for (std::size_t slot = 0; slot < kSharedSlots; ++slot) {
    methods[next++] = kVurmoMethods[slot];
    for (const Insertion& insertion : kSecondBuildInsertions) {
      if (insertion.after == kVurmoMethods[slot].dispatchId) methods[next++] = insertion.method;
    }
  }
  for (const Method& method : kSecondBuildTail) methods[next++] = method;
  return methods;
}

}  // namespace detail

// The second build's interface: fewer methods, every one in its type library.
inline constexpr auto kSecondBuildVurmoMethods = detail::secondBuildMethods();

// An insertion whose anchor went missing would leave an empty slot at the end.
static_assert(kSecondBuildVurmoMethods.back().name != nullptr);

}  // namespace capicomp::com
