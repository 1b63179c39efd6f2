#include "capicomp/state/component.h"

#include <openssl/crypto.h>

#include "platform/shm/shared_memory.h"

namespace capicomp {

Component::Component(const BuildProfile& buildProfile)
    : profile(buildProfile),
      keyRequest(makeKeyRequest(buildProfile, platform::installedProviders())) {
  chooseDefaultProvider(keyRequest, profile);
  osVersion = readOsVersion();
  auto folders = readHomeFolders();
  userHomePath = std::move(folders.userHomePath);
  defaultDirectory = std::move(folders.defaultDirectory);
}

Component::~Component() { OPENSSL_cleanse(signerCertPasswd.data(), signerCertPasswd.size()); }

}  // namespace capicomp
