#include "platform/ui/scripted_user_interface.h"

namespace platform::ui {
namespace {

template <typename T>
T takeOr(std::deque<T>& answers, T fallback) {
  if (answers.empty()) return fallback;
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace

Choice ScriptedUserInterface::chooseOpenFile(const OpenFileRequest& request) {
  shown_.emplace_back(request);
  return takeOr(openFileAnswers_, Choice{});
}

Choice ScriptedUserInterface::chooseFolder(const FolderRequest& request) {
  shown_.emplace_back(request);
  return takeOr(folderAnswers_, Choice{});
}

MessageAnswer ScriptedUserInterface::showMessage(const MessageRequest& request) {
  shown_.emplace_back(request);
  return takeOr(messageAnswers_, MessageAnswer::notShown);
}

}  // namespace platform::ui
