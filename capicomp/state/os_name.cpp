#include "capicomp/state/os_name.h"

namespace capicomp {
namespace {

// The second build reports in Traditional Chinese, as its messages do.
constexpr const char* kDetectionError = "Windows Operating system detection error!";
constexpr const char* kLegacyDetectionError = "Windows 作業系統偵測錯誤!";

}  // namespace

std::string runOsNameRoutine(KeyRequest& request, const BuildProfile& profile,
                             const std::optional<std::string>& systemName) {
  if (!systemName) return profile.legacyMessages ? kLegacyDetectionError : kDetectionError;
  chooseDefaultProvider(request, profile);
  return *systemName;
}

}  // namespace capicomp
