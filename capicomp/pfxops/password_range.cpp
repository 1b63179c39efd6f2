/*
 * Keeps the password length bounds in the component and hands them to the dialogs.
 */
#include "capicomp/pfxops/password_range.h"

#include <utility>

#include "capicomp/state/last_error.h"

namespace capicomp {

std::int32_t PresetPasswdLengthRange(Component& component, std::int32_t min, std::int32_t max) {
  enterOperation(component);
  // Swapped before the defaults apply: (20, 0) becomes 0 to 20, not 20 to 16.
  if (min > max) std::swap(min, max);
  component.passwdMinLength = min <= 0 ? 0 : min;
  component.passwdMaxLength = max <= 0 ? 16 : max;
  component.passwdRangeSet = true;
  return component.errorCode;
}

dialogs::PasswordRange pfxPasswordRange(const Component& component) {
  return {component.passwdMinLength, component.passwdMaxLength};
}

}  // namespace capicomp
