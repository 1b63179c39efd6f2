#pragma once
// PKCS#7 signatures of texts and files with the selected token key or the PFX key. Each
// returns 0 or a code; the Base64 SignedData replaces pkcs7Result only on success.

#include <optional>
#include <string>
#include <string_view>

namespace pkcs11comp {

// Attached SignedData (SHA-256, no attributes) of the UTF-16LE bytes of the text.
int SignPKCS7(std::optional<std::u16string_view> toSigndata);
// The same over the text's UTF-8 bytes.
int SignPKCS7UTF8(std::optional<std::u16string_view> text);
// The same over the whole content of a file (UTF-8 path; empty: the file dialog).
int SignPKCS7ByFile(std::optional<std::string_view> toSignFilePath);
// Detached SignedData (SHA-1, contentType, signingTime and messageDigest signed) of a file
// streamed in 1 MiB slices, signed with the selected certificate; its raw signature is
// left in pkcs1Result. An empty path opens the file dialog.
int SignPKCS7ByBigFile(std::optional<std::u16string_view> toSignFilePath);
std::string GetPKCS7Data();

}  // namespace pkcs11comp
