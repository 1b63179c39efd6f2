#pragma once
// The fields of the selected signer certificate (`signerCertBytes`). Text results are empty
// when there is no certificate or it does not decode. All but GetCertB64 set `errorCode` to 0.

#include <cstdint>
#include <string>

#include "capicomp/state/component.h"

namespace capicomp {

std::string GetCertB64(Component& component);
std::string GetCertSubject(Component& component);
std::string GetCertSubjectCN(Component& component);
std::string GetCertIssuer(Component& component);
std::string GetCertSerial(Component& component);
std::string GetCertFinger(Component& component);
std::string GetCertNotBefore(Component& component);
std::string GetCertNotAfter(Component& component);
std::int32_t GetCertKeyUsage(Component& component);

}  // namespace capicomp
