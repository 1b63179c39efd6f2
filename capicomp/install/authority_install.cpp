#include "capicomp/install/authority_install.h"

#include "platform/store/status.h"

namespace capicomp {
namespace {

constexpr std::uint8_t kKeyCertSign = 0x04;

// The store, opened on first use; null when it cannot be opened.
platform::CertificateStore* systemStore(std::unique_ptr<platform::CertificateStore>& store,
                                        bool& tried, const char* name) {
  if (!tried) {
    tried = true;
    try {
      store = platform::openSystemStore(name);
    } catch (const platform::PlatformError&) {
    }
  }
  return store.get();
}

}  // namespace

AuthorityKind authorityKind(const CertInfo& certificate) {
  if (certificate.subject() == certificate.issuer()) return AuthorityKind::kRoot;
  if (certificate.keyUsage() & kKeyCertSign) return AuthorityKind::kIntermediate;
  return AuthorityKind::kNone;
}

bool AuthorityInstaller::offer(const CertInfo& certificate) {
  platform::CertificateStore* store = nullptr;
  switch (authorityKind(certificate)) {
    case AuthorityKind::kNone:
      return false;
    case AuthorityKind::kRoot:
      store = systemStore(root_, rootTried_, "ROOT");
      break;
    case AuthorityKind::kIntermediate:
      store = systemStore(ca_, caTried_, "CA");
      break;
  }
  if (store) {
    try {
      const auto der = certificate.der().bytes();
      store->add(platform::Certificate{{der.begin(), der.end()}, std::nullopt, std::nullopt},
                 platform::AddDisposition::ReplaceExistingInheritProperties);
    } catch (const platform::PlatformError&) {
    }
  }
  return true;
}

}  // namespace capicomp
