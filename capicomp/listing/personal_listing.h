#pragma once
// The personal store ("MY") listed through a snapshot: GetIECertCount copies every
// certificate into `personalCerts`; the getters read an entry by its 1-based index; and
// DeleteIECert removes an entry's certificate from the store and discards the snapshot.
//
// In protected mode every operation records 1500 (the count returns 0, the getters an empty
// text). Otherwise the getters leave the result code alone and answer an index out of range,
// or an entry that does not decode, with an empty text.

#include <cstdint>
#include <string>

#include "capicomp/state/component.h"

namespace capicomp {

// The number of certificates now in the store; 0 also when it cannot be opened.
std::int32_t GetIECertCount(Component& component);

std::string GetIECertSerial(Component& component, std::int32_t dwIndex);
std::string GetIECertCommonName(Component& component, std::int32_t dwIndex);
std::string GetIECertSubject(Component& component, std::int32_t dwIndex);
std::string GetIECertIssuer(Component& component, std::int32_t dwIndex);
std::string GetIECertNotBefore(Component& component, std::int32_t dwIndex);  // local time
std::string GetIECertNotAfter(Component& component, std::int32_t dwIndex);
std::string GetIECertFinger(Component& component, std::int32_t dwIndex);

// 0 after deleting the first store entry equal to the snapshot's entry (only the
// certificate: its key stays); 5010 for every failure.
std::int32_t DeleteIECert(Component& component, std::int32_t dwIndex);

}  // namespace capicomp
