/*
 * Sets the provider that later key requests use. The asked name is first mapped if it is one of
 * the RSA+AES names, then accepted only when the platform knows it and the request's installed
 * list holds it. The outcome is written to the key request, and the last step carries it over to
 * the component.
 */
#include "capicomp/keys/provider_choice.h"

#include <algorithm>

#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/key_provider.h"

namespace capicomp {
namespace {

constexpr std::string_view kAesNames[] = {
    kAesProviderName,
    "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)",
};

}  // namespace

std::int32_t SetProviderName(Component& component, std::string_view name) {
  enterOperation(component);
  if (!requireText(component, name) || !requireUnprotected(component)) return component.errorCode;
  KeyRequest& request = component.keyRequest;
  // Failure is recorded first, so a rejected name returns this code and leaves the earlier
  // provider name and type in place.
  request.errorCode = code::kProviderNameError;
  request.capiErrorCode = 0;

  std::string chosen(name);
  if (std::find(std::begin(kAesNames), std::end(kAesNames), name) != std::end(kAesNames)) {
    chosen = request.aesProviderAvailable ? request.aesProviderName : kEnhancedProviderName;
  }
  const auto& installed = request.installedProviders;
  const platform::ProviderInfo* provider = platform::findProvider(chosen);
  if (provider && std::find(installed.begin(), installed.end(), chosen) != installed.end()) {
    request.providerName = chosen;
    request.providerType = provider->type;
    request.errorCode = code::kSuccess;
  }
  return takeKeyRequestResult(component);
}

}  // namespace capicomp
