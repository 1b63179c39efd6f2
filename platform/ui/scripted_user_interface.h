#pragma once
// Answers given in advance, for tests: each dialog takes the next answer of its kind and is
// recorded. A dialog with no answer left behaves as headless (unavailable / notShown), so a
// test that forgot an answer sees the "no choice" path rather than a hang.
// Injected only through the C++ API (UserInterfaceOverride); nothing a page sends reaches it.

#include <deque>
#include <variant>
#include <vector>

#include "platform/ui/user_interface.h"

namespace platform::ui {

class ScriptedUserInterface final : public UserInterface {
 public:
  using Shown = std::variant<OpenFileRequest, FolderRequest, MessageRequest>;

  void answerOpenFile(Choice choice) { openFileAnswers_.push_back(std::move(choice)); }
  void answerFolder(Choice choice) { folderAnswers_.push_back(std::move(choice)); }
  void answerMessage(MessageAnswer answer) { messageAnswers_.push_back(answer); }

  // Every dialog asked for so far, in order, answered or not.
  const std::vector<Shown>& shown() const { return shown_; }

  Choice chooseOpenFile(const OpenFileRequest& request) override;
  Choice chooseFolder(const FolderRequest& request) override;
  MessageAnswer showMessage(const MessageRequest& request) override;

 private:
  std::deque<Choice> openFileAnswers_;
  std::deque<Choice> folderAnswers_;
  std::deque<MessageAnswer> messageAnswers_;
  std::vector<Shown> shown_;
};

}  // namespace platform::ui
