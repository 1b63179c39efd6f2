#pragma once
// Authority certificates of a bundle go to the user's trusted roots ("ROOT") or intermediate
// authorities ("CA"); every other certificate is left for the caller.

#include <cstdint>
#include <memory>
#include <span>

#include "capicomp/stores/cert_info.h"
#include "platform/store/certificate_store.h"

namespace capicomp {

enum class AuthorityKind {
  kNone,          // not an authority: nothing is stored
  kRoot,          // subject text equal to issuer text
  kIntermediate,  // otherwise, key usage with the certificate-signing bit
};

AuthorityKind authorityKind(const CertInfo& certificate);

// Adds authority certificates to their store, replacing an equal copy and keeping its
// properties. A store that cannot be opened or written loses the certificate silently; the
// certificate still counts as taken. So does a root the user declines (each new root is asked
// for, root_confirmation.h) and every new root past kMaxNewRoots of one installer: a chain has
// one, a bundle that brings dozens is no chain.
class AuthorityInstaller {
 public:
  // Whether `certificate` was an authority certificate (and so taken).
  bool offer(const CertInfo& certificate);

  static constexpr int kMaxNewRoots = 4;

 private:
  std::unique_ptr<platform::CertificateStore> root_;
  std::unique_ptr<platform::CertificateStore> ca_;
  bool rootTried_ = false;
  bool caTried_ = false;
  int newRoots_ = 0;
};

}  // namespace capicomp
