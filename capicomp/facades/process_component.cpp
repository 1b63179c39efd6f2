/*
 * Owns a single component with static lifetime, built on the profile that a compile-time define
 * selects, and lends it by reference.
 */
#include "capicomp/facades/export_support.h"

namespace capicomp {
namespace {

#if defined(NUVAREL_CAPI_SECOND_BUILD)
constexpr const BuildProfile& kProfile = kSecondBuild;
#else
constexpr const BuildProfile& kProfile = kPrimaryBuild;
#endif

Component gComponent(kProfile);

}  // namespace

Component& processComponent() { return gComponent; }

}  // namespace capicomp
