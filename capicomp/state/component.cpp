#include "capicomp/state/component.h"

#include <openssl/crypto.h>

namespace capicomp {

Component::Component(const BuildProfile& buildProfile,
                     const std::vector<std::pair<std::string, std::uint32_t>>& providers)
    : profile(buildProfile), keyRequest(makeKeyRequest(buildProfile, providers)) {
  chooseDefaultProvider(keyRequest, profile);
  osVersion = readOsVersion();
  auto folders = readHomeFolders();
  userHomePath = std::move(folders.userHomePath);
  defaultDirectory = std::move(folders.defaultDirectory);
}

Component::~Component() { OPENSSL_cleanse(signerCertPasswd.data(), signerCertPasswd.size()); }

}  // namespace capicomp
