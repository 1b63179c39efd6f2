#pragma once
// The user interface of a session without a display: no dialog can be created.

#include "platform/ui/user_interface.h"

namespace platform::ui {

class HeadlessUserInterface final : public UserInterface {
 public:
  Choice chooseOpenFile(const OpenFileRequest&) override { return {}; }
  Choice chooseFolder(const FolderRequest&) override { return {}; }
  MessageAnswer showMessage(const MessageRequest&) override { return MessageAnswer::notShown; }
  std::optional<int> showForm(Form&, FormBehaviour&) override { return std::nullopt; }
};

}  // namespace platform::ui
