#pragma once
// The file name an export proposes: the page's default name, or the certificate's common
// name, as a ".pfx" file.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// Stores `strPrefix` unchanged as the default name. Always 0.
std::int32_t SetDefaultPfxFileName(Component& component, std::string_view strPrefix);

// `defaultPfxFileName` followed by ".pfx" unless its lower-case form already contains
// ".pfx"; when it is empty, `commonName` followed by ".pfx". Every "/" becomes "_", so the
// result is always a name inside the export folder.
std::string exportFileName(const Component& component, std::string_view commonName);

}  // namespace capicomp
