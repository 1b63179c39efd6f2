#include "capicomp/pfx/pfx_temp_store.h"

#include <algorithm>
#include <optional>

#include "capicomp/pfx/legacy_algorithms.h"
#include "capicomp/pfx/pkcs12_contents.h"
#include "capicomp/state/byte_buffer.h"
#include "capicomp/state/container_name.h"
#include "capicomp/state/key_request.h"
#include "capicomp/state/result_codes.h"
#include "platform/regular_file.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "platform/store/key_provider.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// Far above any real PFX file; a larger file is refused before it is read.
constexpr std::size_t kMaxPfxBytes = 16 * 1024 * 1024;

// Imported keys live in containers of the first provider, which reaches every container.
constexpr const char* kImportProvider = kEnhancedProviderName;
constexpr std::uint32_t kImportProviderType = platform::PROV_RSA_FULL;

// A key belongs to a certificate whose local key id it shares, or, where either lacks the
// id, whose public key it completes.
bool keyBelongsTo(const Pkcs12Key& key, const Pkcs12Certificate& cert) {
  // When both ids are present they alone decide: a mismatch does not fall through to the public
  // key comparison.
  if (!key.localKeyId.empty() && !cert.localKeyId.empty()) {
    return key.localKeyId == cert.localKeyId;
  }
  // d2i_X509 advances the pointer it is given, so it gets a copy. A certificate that does not
  // decode matches no key.
  const unsigned char* cursor = cert.der.data();
  const ossl::Ptr<X509> x509(d2i_X509(nullptr, &cursor, static_cast<long>(cert.der.size())));
  const EVP_PKEY* publicKey = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
  return publicKey && EVP_PKEY_eq(publicKey, key.key.get()) == 1;
}

}  // namespace

PfxTempStore::~PfxTempStore() { close(); }

std::int32_t PfxTempStore::open(const std::string& fullPath, std::string_view password,
                                std::uint32_t importFlags) {
  close();
  lastError_ = 0;
  if (fullPath.empty()) return code::kWrongParameters;
  loadLegacyAlgorithms();

  const platform::RegularFile source = platform::openRegularFile(fullPath);
  if (!source.fd) {
    lastError_ = source.missing ? platform::ERROR_FILE_NOT_FOUND : platform::ERROR_ACCESS_DENIED;
    return code::kCannotReadPfx;
  }
  if (static_cast<std::uint64_t>(source.size) > kMaxPfxBytes) {
    lastError_ = platform::NTE_BAD_DATA;
    return code::kPfxFormatIncorrect;
  }
  ByteBuffer bytes;
  if (!bytes.readFile(source.fd.get(), kMaxPfxBytes)) {  // grown past the bound meanwhile too
    lastError_ = platform::ERROR_ACCESS_DENIED;
    return code::kCannotReadPfx;
  }
  const auto file = Pkcs12File::parse(bytes.bytes());
  if (!file) {
    lastError_ = platform::NTE_BAD_DATA;
    return code::kPfxFormatIncorrect;
  }

  std::optional<std::string_view> chosen = password;
  const auto refused = [&] {
    lastError_ = file->overBudget() ? platform::NTE_BAD_DATA : platform::ERROR_INVALID_PASSWORD;
    return file->overBudget() ? code::kPfxFormatIncorrect : code::kPfxPasswordError;
  };
  if (!file->verifyPassword(chosen)) {
    if (!password.empty() || !file->verifyPassword(std::nullopt)) return refused();
    chosen.reset();
  }
  auto contents = file->contents(chosen);
  // A file without an integrity MAC shows only here which of the two empty forms it uses.
  if (!contents && chosen && password.empty() && !file->overBudget()) {
    contents = file->contents(std::nullopt);
  }
  if (!contents) return refused();
  return import(*contents, importFlags & kPfxImportFlagsMask);
}

std::int32_t PfxTempStore::import(const Pkcs12Contents& contents, std::uint32_t importFlags) {
  try {
    auto store = platform::openMemoryStore();
    std::vector<std::optional<platform::KeyProviderInfo>> certKeys(contents.certificates.size());
    for (const auto& key : contents.keys) {
      const std::string name = makeContainerName();
      auto container =
          platform::createVolatileKeyContainer(kImportProvider, kImportProviderType, name);
      containers_.push_back(name);
      container->importPrivateKey(platform::AT_KEYEXCHANGE, *key.key, importFlags);
      const platform::KeyProviderInfo info{name, kImportProvider, kImportProviderType, 0,
                                           platform::AT_KEYEXCHANGE};
      for (std::size_t i = 0; i < contents.certificates.size(); ++i) {
        if (!certKeys[i] && keyBelongsTo(key, contents.certificates[i])) certKeys[i] = info;
      }
    }
    for (std::size_t i = 0; i < contents.certificates.size(); ++i) {
      const auto& cert = contents.certificates[i];
      store->add({cert.der, certKeys[i], cert.friendlyName}, platform::AddDisposition::Always);
    }
    store_ = std::move(store);
    return code::kSuccess;
  } catch (const platform::PlatformError& error) {
    deleteContainers();
    lastError_ = error.status();
    return code::kPfxPasswordError;
  } catch (...) {
    deleteContainers();
    throw;
  }
}

void PfxTempStore::deleteContainers() noexcept {
  for (const auto& name : containers_) {
    // Caught per container, so one failed deletion does not keep the others from being tried;
    // lastError_ holds the latest failure.
    try {
      platform::deleteKeyContainer(kImportProvider, kImportProviderType, name);
    } catch (const platform::PlatformError& error) {
      lastError_ = error.status();
    } catch (...) {
      lastError_ = platform::NTE_FAIL;
    }
  }
  containers_.clear();
}

void PfxTempStore::keepKeyOf(const platform::Certificate& certificate) {
  if (!certificate.keyProviderInfo) return;
  const std::string& name = certificate.keyProviderInfo->container;
  const auto it = std::find(containers_.begin(), containers_.end(), name);
  if (it == containers_.end()) return;
  platform::persistKeyContainer(name);
  containers_.erase(it);
}

void PfxTempStore::close() noexcept {
  deleteContainers();
  store_.reset();
}

}  // namespace capicomp
