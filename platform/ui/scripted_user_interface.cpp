/*
 * Plays dialogs from queued answers. Each call first records its request in shown_, then takes the
 * oldest answer of its kind, so answers must be queued before the code under test asks. For a
 * form, showForm wraps the live form and its behaviour in a ScriptedForm and runs the script on
 * it. Typing and pressing there change the form and call the behaviour.
 */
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

// The first `limit` characters of UTF-8 `text` (all of it for limit 0).
std::string cutToCharacters(const std::string& text, std::size_t limit) {
  // A continuation byte (10xxxxxx) does not start a character, so the cut falls between
  // characters: "aéb" with limit 2 stops at byte 3 and gives "aé".
  if (limit == 0) return text;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == limit) {
      return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace

bool ScriptedForm::type(int id, const std::string& text) {
  Control& field = form_.control(id);
  if (closedBy_ || !field.enabled || field.readOnly) return false;
  // The text is stored before the behaviour hears of the edit, so edited() sees the new value.
  field.text = cutToCharacters(text, field.maxLength);
  behaviour_.edited(form_, id);
  return true;
}

void ScriptedForm::select(int id, int row) { form_.control(id).selectedRow = row; }

bool ScriptedForm::press(int id) {
  if (closedBy_ || !form_.control(id).enabled) return false;
  // The behaviour decides whether a press closes the form; until it does, the script can go on.
  if (!behaviour_.pressed(form_, id)) return false;
  closedBy_ = id;
  return true;
}

std::vector<std::string> ScriptedUserInterface::messageTexts() const {
  std::vector<std::string> texts;
  for (const auto& shown : shown_) {
    if (const auto* message = std::get_if<MessageRequest>(&shown)) texts.push_back(message->text);
  }
  return texts;
}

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

std::optional<int> ScriptedUserInterface::showForm(Form& form, FormBehaviour& behaviour) {
  shown_.emplace_back(form);
  // The script leaves the queue before it runs, so a form opened from within it takes the next
  // one.
  const FormScript script = takeOr(formScripts_, FormScript{});
  if (!script) return std::nullopt;
  ScriptedForm person(form, behaviour);
  script(person);
  // A person who stops closes the window, which presses Cancel whatever its state.
  if (!person.closedBy() && behaviour.pressed(form, kCancelButton)) return kCancelButton;
  return person.closedBy().value_or(kCancelButton);
}

}  // namespace platform::ui
