#pragma once
// SHA-1 digests of texts and files. The digest type argument is accepted and not used.
// These two leave the last error alone on success: a failure records its code, a success
// keeps whatever the last error was.

#include <optional>
#include <string>
#include <string_view>

namespace pkcs11comp {

// Digests the UTF-16LE bytes of `hashdata`; the Base64 digest goes to hashResult.
int Hash(std::optional<std::u16string_view> hashdata, int type);
// Digests the whole content of a file (UTF-8 path; empty: the file dialog).
int HashFile(std::optional<std::string_view> toFilePath, int type);
std::string GetHashedData();

}  // namespace pkcs11comp
