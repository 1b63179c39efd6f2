#include "capicomp/listing/personal_listing.h"

#include <optional>

#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_info.h"
#include "platform/store/certificate_store.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// The personal store, or null with `status` set to why it cannot be opened.
std::unique_ptr<platform::CertificateStore> openPersonalStore(std::uint32_t& status) {
  try {
    return platform::openSystemStore("MY");
  } catch (const platform::PlatformError& error) {
    status = error.status();
    return nullptr;
  }
}

// With three entries, indexes 1 to 3 are valid and 3 gives element 2, while 0 and 4 give null. The
// pointer reaches into `personalCerts`, so it must not be used after the snapshot is cleared or
// refilled.
const ByteBuffer* entryAt(const Component& component, std::int32_t dwIndex) {
  if (dwIndex < 1 || static_cast<std::size_t>(dwIndex) > component.personalCerts.size()) {
    return nullptr;
  }
  return &component.personalCerts[static_cast<std::size_t>(dwIndex) - 1];
}

// The field `read` gives for the entry, or an empty text.
template <typename Read>
std::string field(Component& component, std::int32_t dwIndex, Read read) {
  if (!requireUnprotected(component)) return {};
  const ByteBuffer* entry = entryAt(component, dwIndex);
  if (!entry) return {};
  const CertInfo info(entry->bytes());
  if (!info.decoded()) return {};
  return read(info);
}

}  // namespace

std::int32_t GetIECertCount(Component& component) {
  if (!requireUnprotected(component)) return 0;
  component.personalCerts.clear();
  component.errorCode = code::kSuccess;
  // A store that cannot be read says so: a count of 0 would claim it is empty.
  std::uint32_t status = 0;
  const auto store = openPersonalStore(status);
  if (!store) {
    setResult(component, code::kOpenPersonalStoreFailed, status);
    return 0;
  }
  try {
    for (const auto& entry : store->certificates()) {
      component.personalCerts.emplace_back(entry.certificate.der);
    }
  } catch (const platform::PlatformError& error) {
    component.personalCerts.clear();
    setResult(component, code::kOpenPersonalStoreFailed, error.status());
    return 0;
  }
  return static_cast<std::int32_t>(component.personalCerts.size());
}

std::string GetIECertSerial(Component& component, std::int32_t dwIndex) {
  return field(component, dwIndex, [](const CertInfo& c) { return c.serial(); });
}
std::string GetIECertCommonName(Component& component, std::int32_t dwIndex) {
  return field(component, dwIndex, [](const CertInfo& c) { return c.subjectCN(); });
}
std::string GetIECertSubject(Component& component, std::int32_t dwIndex) {
  return field(component, dwIndex, [](const CertInfo& c) { return c.subject(); });
}
std::string GetIECertIssuer(Component& component, std::int32_t dwIndex) {
  return field(component, dwIndex, [](const CertInfo& c) { return c.issuer(); });
}
std::string GetIECertNotBefore(Component& component, std::int32_t dwIndex) {
  return field(component, dwIndex,
               [](const CertInfo& c) { return c.notBefore(DateForm::kCompact); });
}
std::string GetIECertNotAfter(Component& component, std::int32_t dwIndex) {
  return field(component, dwIndex,
               [](const CertInfo& c) { return c.notAfter(DateForm::kCompact); });
}
std::string GetIECertFinger(Component& component, std::int32_t dwIndex) {
  return field(component, dwIndex, [](const CertInfo& c) { return c.thumbprint(); });
}

std::int32_t DeleteIECert(Component& component, std::int32_t dwIndex) {
  if (!requireUnprotected(component)) return component.errorCode;
  component.errorCode = code::kCertificateNotFound;
  const ByteBuffer* entry = entryAt(component, dwIndex);
  if (!entry || !CertInfo(entry->bytes()).decoded()) return component.errorCode;
  std::uint32_t status = 0;
  const auto store = openPersonalStore(status);
  if (!store) return component.errorCode;
  try {
    const auto stored = store->findByDer(entry->bytes());
    if (!stored || !store->remove(stored->id)) return component.errorCode;
  } catch (const platform::PlatformError& error) {
    if (platform::isWriteRefusal(error.status()))
      return setResult(component, code::kCannotWriteFile, error.status());
    return component.errorCode;
  }
  component.personalCerts.clear();
  return setResult(component, code::kSuccess);
}

}  // namespace capicomp
