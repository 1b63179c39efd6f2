/*
 * Sorts a certificate by its names and key usage, then puts an authority into the matching system
 * store. An installer opens each store on first need and keeps it, and it counts the new roots the
 * user accepted across its `offer` calls, so one installer should serve a whole bundle.
 */
#include "capicomp/install/authority_install.h"

#include "capicomp/install/root_confirmation.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

constexpr std::uint8_t kKeyCertSign = 0x04;

// The store, opened on first use; null when it cannot be opened.
platform::CertificateStore* systemStore(std::unique_ptr<platform::CertificateStore>& store,
                                        bool& tried, const char* name) {
  // The flag is set before the attempt, so a failed open is not repeated for later certificates;
  // they get null at once.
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
  // Tested first, so a certificate with equal names is a root even without the signing bit.
  if (certificate.subject() == certificate.issuer()) return AuthorityKind::kRoot;
  if (certificate.keyUsage() & kKeyCertSign) return AuthorityKind::kIntermediate;
  return AuthorityKind::kNone;
}

bool AuthorityInstaller::offer(const CertInfo& certificate) {
  const AuthorityKind kind = authorityKind(certificate);
  if (kind == AuthorityKind::kNone) return false;
  platform::CertificateStore* store = kind == AuthorityKind::kRoot
                                          ? systemStore(root_, rootTried_, "ROOT")
                                          : systemStore(ca_, caTried_, "CA");
  if (!store) return true;
  const auto der = certificate.der().bytes();
  const platform::Certificate entry{{der.begin(), der.end()}, std::nullopt, std::nullopt};
  try {
    // A root already trusted is renewed without asking: nothing new is trusted.
    if (kind == AuthorityKind::kRoot && !store->findByDer(entry.der)) {
      // The limit is tested first, so past it no question is asked. A declined root does not
      // count, while an accepted one counts even if the add below fails.
      if (newRoots_ == kMaxNewRoots || !confirmRootInstall(certificate)) return true;
      ++newRoots_;
    }
    store->add(entry, platform::AddDisposition::ReplaceExistingInheritProperties);
  } catch (const platform::PlatformError&) {
  }
  return true;
}

}  // namespace capicomp
