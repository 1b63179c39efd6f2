/*
 * Gives kInvalidPassword its own fixed text and takes the text for other codes from the platform
 * layer.
 */
#include "capicomp/state/system_errors.h"

#include "platform/store/status.h"

namespace capicomp::syserr {

std::string systemErrorText(std::uint32_t code) {
  if (code == kInvalidPassword) return "The password is not correct.";
  return std::string(platform::statusText(code));
}

}  // namespace capicomp::syserr
