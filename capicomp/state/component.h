#pragma once
// The component object: the outcome of the last operation and the results that later getter
// calls read. One instance serves the flat exports of a loaded library; it has no lock, so
// callers enter it one operation at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capicomp/state/build_profile.h"
#include "capicomp/state/byte_buffer.h"
#include "capicomp/state/host_facts.h"
#include "capicomp/state/key_request.h"
#include "platform/store/certificate_store.h"
#include "platform/store/key_container.h"

namespace platform {
class cSharedMemory;
}

namespace capicomp {

inline constexpr std::int32_t kNoSigner = -1;

struct Component {
  explicit Component(const BuildProfile& profile);
  ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const BuildProfile& profile;

  std::int32_t errorCode = 0;
  std::uint32_t capiErrorCode = 0;
  OsVersion osVersion;
  KeyRequest keyRequest;
  std::string userHomePath;
  std::string defaultDirectory;
  std::int32_t signerMedia = kNoSigner;
  std::string signerCertHash;
  ByteBuffer signerCertBytes;
  std::string signerCertPasswd;
  std::string signerCertFilePath;
  std::string signerCertFileName;
  bool passwdRangeSet = false;
  std::int32_t passwdMinLength = 0;
  std::int32_t passwdMaxLength = 16;
  std::vector<ByteBuffer> personalCerts;
  std::string importedPfxFilePath;
  std::string importedPfxFileName;
  std::string exportedPfxFilePath;
  std::string exportedPfxFileName;
  std::string defaultPfxFileName;
  std::string csrForSign;
  std::string csrForEncrypt;
  // Always false here: no host of this platform runs the component in a sandboxed browser
  // tab that would have to refuse its operations.
  bool ieProtectedMode = false;
  // The personal store and the selected signer's key container, kept open between signing
  // calls; none until a signing operation opens them.
  std::unique_ptr<platform::CertificateStore> signerStore;
  std::unique_ptr<platform::KeyContainer> signerProvider;
  // The signer remembered for the user's other processes; opened on first use.
  std::unique_ptr<platform::cSharedMemory> sharedSettings;
};

}  // namespace capicomp
