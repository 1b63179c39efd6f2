/*
 * Settles which path a file operation uses, asking the user only when none was given; a given path
 * is returned without checking that it exists.
 */
#include "pkcs11comp/sign/file_choice.h"

#include "platform/ui/current_user_interface.h"
#include "platform/ui/file_filter.h"

namespace pkcs11comp {

std::string fileToUse(std::optional<std::string_view> path, std::string_view dialogTitle) {
  if (path && !path->empty()) return std::string(*path);
  platform::ui::OpenFileRequest request;
  request.title = dialogTitle;
  request.filters = platform::ui::parseFilterList("All Files (*.*)|*.*||");
  platform::ui::Choice choice = platform::ui::currentUserInterface().chooseOpenFile(request);
  // Every outcome but chosen becomes an empty path.
  return choice.outcome == platform::ui::Outcome::chosen ? choice.path : std::string();
}

}  // namespace pkcs11comp
