/*
 * Carries the chosen signer between the component's fields and named values in shared memory.
 * rememberSigner writes the values and takeRememberedSigner reads them back, looking the
 * certificate up again by thumbprint in the store or the PFX file before it changes a field. The
 * two password functions touch only the stored password, and only if the stored path matches the
 * one given. All of them reach the settings through sharedSettingsOf, which opens them on demand,
 * and the password passes through protectData and unprotectData on its way.
 */
#include "capicomp/signer/remembered_signer.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "capicomp/pfx/path_rules.h"
#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/signer/signer_reset.h"
#include "capicomp/state/wiped_text.h"
#include "capicomp/stores/cert_info.h"
#include "platform/shm/shared_memory.h"
#include "platform/store/data_protection.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

constexpr const char* kMediaKey = "signerMedia";
constexpr const char* kCertBytesKey = "signerCertBytes";
constexpr const char* kCertHashKey = "signerCertHash";
constexpr const char* kPasswordKey = "signerCertPasswd";
constexpr const char* kDirectoryKey = "signerCertFilePath";
constexpr const char* kFileNameKey = "signerCertFileName";

constexpr std::uint32_t kExportable = 0x1;

// The stored password: absent is the empty one; a blob that does not unprotect (changed, or
// another user's) is none.
std::optional<WipedText> rememberedPassword(platform::cSharedMemory& settings) {
  const auto blob = settings.getBytes(kPasswordKey);
  if (!blob) return WipedText{};
  try {
    auto plain = platform::unprotectData(*blob);
    WipedText password{std::string(plain.begin(), plain.end())};
    // The decrypted bytes are now in `password`, so this intermediate buffer is overwritten before
    // it is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return password;
  } catch (const platform::PlatformError&) {
    return std::nullopt;
  }
}

std::optional<ByteBuffer> findByHash(platform::CertificateStore& store, const std::string& hash) {
  try {
    for (const auto& entry : store.certificates()) {
      CertInfo info(entry.certificate.der);
      // An entry that does not decode is skipped, so one bad certificate does not end the search.
      // The thumbprint must match exactly, including letter case.
      if (info.decoded() && info.thumbprint() == hash) return info.der();
    }
  } catch (const platform::PlatformError&) {
  }
  // A store that fails while being listed ends here too, so callers see the same result as for a
  // missing certificate.
  return std::nullopt;
}

// Whether the remembered signer is the PFX file at `fullPath`.
bool remembersPfxFile(platform::cSharedMemory& settings, std::string_view fullPath) {
  if (settings.getInt(kMediaKey, kNoSigner) != kMediaPfxFile) return false;
  const std::string stored =
      joinPathBySeparator(settings.getString(kDirectoryKey), settings.getString(kFileNameKey));
  // The lengths are compared first because strncasecmp looks at no more than stored.size()
  // characters: without that test a stored path would also match a longer path that begins with
  // it. It also keeps the comparison inside `fullPath`, which need not end in a null character.
  return stored.size() == fullPath.size() &&
         ::strncasecmp(stored.data(), fullPath.data(), stored.size()) == 0;
}

}  // namespace

platform::cSharedMemory& sharedSettingsOf(Component& component) {
  if (!component.sharedSettings) {
    component.sharedSettings =
        std::make_unique<platform::cSharedMemory>(component.profile.sharedSettingsName);
  }
  // Opening is tried again on each call while the settings are closed, so a later call can succeed
  // after an earlier one failed.
  if (!component.sharedSettings->isOpen() && !component.sharedSettings->open()) {
    // The component has no log of its own; its host's standard error is where the agent's
    // warnings go too. Once per process: every operation tries again.
    const int error = errno;
    // exchange returns the previous value, so when several threads fail together just one of them
    // prints the warning.
    static std::atomic<bool> told = false;
    if (!told.exchange(true)) {
      std::fprintf(stderr,
                   "%s: the shared signer settings cannot be used (%s); the chosen signer is "
                   "not shared with the user's other programs\n",
                   component.profile.moduleName, std::strerror(error));
    }
  }
  return *component.sharedSettings;
}

bool takeRememberedSigner(Component& component) {
  platform::cSharedMemory& settings = sharedSettingsOf(component);
  if (!settings.exists(kCertBytesKey)) return false;
  const std::int32_t media = settings.getInt(kMediaKey, kNoSigner);
  const std::string hash = settings.getString(kCertHashKey);
  // Without a thumbprint there is nothing to look the certificate up by, so the remembered signer
  // counts as absent.
  if (hash.empty()) return false;

  // Everything is gathered in locals first, so each early return below leaves the component as it
  // was.
  std::optional<ByteBuffer> found;
  WipedText password;
  std::string directory, fileName;
  if (media == kMediaPersonalStore) {
    try {
      // The opened store is a temporary that lives until findByHash returns, so the search may use
      // it but nothing may keep a reference to it.
      found = findByHash(*platform::openSystemStore("MY"), hash);
    } catch (const platform::PlatformError&) {
      return false;
    }
  } else {
    auto stored = rememberedPassword(settings);
    // A password that cannot be unprotected ends the attempt, while one that was not stored comes
    // back as an empty text and is tried on the file.
    if (!stored) return false;
    password.text = std::move(stored->text);
    directory = settings.getString(kDirectoryKey);
    fileName = settings.getString(kFileNameKey);
    const std::string path = joinPathBySeparator(directory, fileName);
    if (!regularFileExists(path)) return false;
    // The file is opened just to prove that the password still works and the certificate is still
    // inside; it goes out of scope at the end of this block, before the fields are set.
    PfxTempStore pfx;
    if (pfx.open(path, password.text, kExportable) != 0) return false;
    found = findByHash(*pfx.store(), hash);
  }
  if (!found) return false;

  // From here on nothing is rejected. The codes are cleared along with the new signer, so an
  // earlier failure does not stay beside it.
  component.errorCode = 0;
  component.capiErrorCode = 0;
  component.signerMedia = media;
  component.signerCertHash = hash;
  component.signerCertBytes = std::move(*found);
  if (media != kMediaPersonalStore) {
    component.signerCertPasswd = password.text;
    component.signerCertFilePath = std::move(directory);
    component.signerCertFileName = std::move(fileName);
  }
  return true;
}

void rememberSigner(Component& component) {
  platform::cSharedMemory& settings = sharedSettingsOf(component);
  if (!settings.isOpen()) return;
  // Numbers and raw bytes have separate calls for a new key and an existing one, so exists() picks
  // between them; the put calls further down are made without such a test.
  settings.exists(kMediaKey) ? settings.setInt(kMediaKey, component.signerMedia)
                             : settings.addInt(kMediaKey, component.signerMedia);
  const auto der = component.signerCertBytes.bytes();
  settings.exists(kCertBytesKey) ? settings.setBytes(kCertBytesKey, der)
                                 : settings.add(kCertBytesKey, der);
  settings.putString(kCertHashKey, component.signerCertHash);
  // Only a password with content goes through protectData; an empty one is written as empty text,
  // which also replaces the password of a previously remembered signer.
  if (component.signerCertPasswd.empty()) {
    settings.putString(kPasswordKey, "");
  } else {
    try {
      const auto& password = component.signerCertPasswd;
      settings.putBytes(kPasswordKey, platform::protectData(
                                          {reinterpret_cast<const std::uint8_t*>(password.data()),
                                           password.size()}));
    } catch (const platform::PlatformError&) {
      // Never the password in the clear: without protection it is not remembered.
      settings.putString(kPasswordKey, "");
    }
  }
  settings.putString(kDirectoryKey, component.signerCertFilePath);
  settings.putString(kFileNameKey, component.signerCertFileName);
}

std::optional<std::string> rememberedPfxPassword(Component& component, std::string_view fullPath) {
  platform::cSharedMemory& settings = sharedSettingsOf(component);
  if (!remembersPfxFile(settings, fullPath)) return std::nullopt;
  auto stored = rememberedPassword(settings);
  if (!stored) return std::nullopt;
  return std::string(stored->text);
}

void updateRememberedPfxPassword(Component& component, std::string_view fullPath,
                                 std::string_view password) {
  platform::cSharedMemory& settings = sharedSettingsOf(component);
  // The stored password belongs to one particular file, so a change made to a different file must
  // not overwrite it.
  if (!remembersPfxFile(settings, fullPath)) return;
  try {
    settings.putBytes(kPasswordKey,
                      platform::protectData({reinterpret_cast<const std::uint8_t*>(password.data()),
                                             password.size()}));
  } catch (const platform::PlatformError&) {
    // Never the password in the clear; the old one no longer opens the file either.
    settings.putString(kPasswordKey, "");
  }
}

}  // namespace capicomp
