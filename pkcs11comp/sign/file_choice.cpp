#include "pkcs11comp/sign/file_choice.h"

namespace pkcs11comp {

std::string fileToUse(std::optional<std::string_view> path, std::string_view /*dialogTitle*/) {
  return path ? std::string(*path) : std::string();
}

}  // namespace pkcs11comp
