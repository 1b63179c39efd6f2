#pragma once
// The current user's personal store, opened for an operation of the component.

#include <memory>

#include "capicomp/state/component.h"
#include "platform/store/certificate_store.h"

namespace capicomp {

// The personal store; null after recording 5201 with the system's status when it cannot be
// opened.
std::unique_ptr<platform::CertificateStore> openPersonalStore(Component& component);

}  // namespace capicomp
