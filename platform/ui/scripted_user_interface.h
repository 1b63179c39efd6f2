#pragma once
// Answers given in advance, for tests: each dialog takes the next answer of its kind and is
// recorded. A dialog with no answer left behaves as headless (unavailable / notShown /
// nullopt), so a test that forgot an answer sees the "no choice" path rather than a hang.
// Injected only through the C++ API (UserInterfaceOverride); nothing a page sends reaches it.
//
// A form is answered by a script that plays the person: it reads the prefilled controls and
// their enabled state, types, selects and presses buttons, and the form's behaviour answers
// as it would on screen (message boxes and choosers it opens take this object's answers too).

#include <deque>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "platform/ui/user_interface.h"

namespace platform::ui {

class ScriptedForm {
 public:
  ScriptedForm(Form& form, FormBehaviour& behaviour) : form_(form), behaviour_(behaviour) {}

  const Form& form() const { return form_; }
  const std::string& text(int id) const { return form_.control(id).text; }
  bool enabled(int id) const { return form_.control(id).enabled; }
  // Replaces the field's text as typing would, cut at its maxLength; false, typing nothing,
  // for a disabled or read-only field or once the form is closed.
  bool type(int id, const std::string& text);
  // Selects a row of list `id`.
  void select(int id, int row);
  // Presses button `id`; false when it is disabled or the form is closed. True when the
  // press closed the form.
  bool press(int id);
  std::optional<int> closedBy() const { return closedBy_; }

 private:
  Form& form_;
  FormBehaviour& behaviour_;
  std::optional<int> closedBy_;
};

// Plays one form; when it returns with the form still open, the window is closed (Cancel).
using FormScript = std::function<void(ScriptedForm&)>;

class ScriptedUserInterface final : public UserInterface {
 public:
  // The form as it was when shown (its prefill), or a message box or chooser request.
  using Shown = std::variant<OpenFileRequest, FolderRequest, MessageRequest, Form>;

  void answerOpenFile(Choice choice) { openFileAnswers_.push_back(std::move(choice)); }
  void answerFolder(Choice choice) { folderAnswers_.push_back(std::move(choice)); }
  void answerMessage(MessageAnswer answer) { messageAnswers_.push_back(answer); }
  void answerForm(FormScript script) { formScripts_.push_back(std::move(script)); }

  // Every dialog asked for so far, in order, answered or not.
  const std::vector<Shown>& shown() const { return shown_; }
  // The texts of the message boxes shown so far, in order.
  std::vector<std::string> messageTexts() const;

  Choice chooseOpenFile(const OpenFileRequest& request) override;
  Choice chooseFolder(const FolderRequest& request) override;
  MessageAnswer showMessage(const MessageRequest& request) override;
  std::optional<int> showForm(Form& form, FormBehaviour& behaviour) override;

 private:
  std::deque<Choice> openFileAnswers_;
  std::deque<Choice> folderAnswers_;
  std::deque<MessageAnswer> messageAnswers_;
  std::deque<FormScript> formScripts_;
  std::vector<Shown> shown_;
};

}  // namespace platform::ui
