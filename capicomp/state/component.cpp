/*
 * Fills the component from the host once, at construction, and wipes the signer's password at
 * destruction. The profile is kept by reference and must outlive the component.
 */
#include "capicomp/state/component.h"

#include <openssl/crypto.h>

#include "capicomp/state/os_name.h"
#include "platform/shm/shared_memory.h"

namespace capicomp {

Component::Component(const BuildProfile& buildProfile)
    : profile(buildProfile),
      keyRequest(makeKeyRequest(buildProfile, platform::installedProviders())) {
  runOsNameRoutine(keyRequest, profile, readOperatingSystemName());
  osVersion = readOsVersion();
  auto folders = readHomeFolders();
  userHomePath = std::move(folders.userHomePath);
  defaultDirectory = std::move(folders.defaultDirectory);
}

// A std::string frees its memory without clearing it.
Component::~Component() { OPENSSL_cleanse(signerCertPasswd.data(), signerCertPasswd.size()); }

}  // namespace capicomp
