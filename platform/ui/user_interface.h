#pragma once
// The dialogs and choosers that the agent and the components show, behind one interface with
// three implementations: GTK on a desktop session, headless (nothing can be shown), and
// scripted answers for tests. Texts are UTF-8. Every call is modal: it returns once the user
// has answered.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/form.h"

namespace platform::ui {

// One entry of a file chooser's type list, e.g. "All Files (*.*)" with the pattern "*.*".
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;

  bool operator==(const FileFilter&) const = default;
};

enum class Outcome {
  chosen,
  cancelled,
  // No dialog could be created (no display): the caller's "no choice" path.
  unavailable,
};

struct Choice {
  Outcome outcome = Outcome::unavailable;
  std::string path;  // absolute; set only when chosen
};

struct OpenFileRequest {
  std::string title;
  std::vector<FileFilter> filters;  // empty: every file, no type list
  std::string initialDirectory;     // empty: the chooser's own default
};

struct FolderRequest {
  std::string title;
  std::string initialDirectory;
};

enum class MessageKind { information, warning, error, question };
enum class MessageButtons { ok, okCancel, yesNo };
enum class MessageAnswer { ok, cancel, yes, no, notShown };

struct MessageRequest {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::information;
  MessageButtons buttons = MessageButtons::ok;
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  virtual Choice chooseOpenFile(const OpenFileRequest& request) = 0;
  virtual Choice chooseFolder(const FolderRequest& request) = 0;
  // Closing the box without a button answers cancel (okCancel), no (yesNo) or ok (ok);
  // notShown when no box could be created.
  virtual MessageAnswer showMessage(const MessageRequest& request) = 0;
  // Shows `form` until `behaviour` closes it and returns the id of the button that closed it,
  // with the form holding the controls' last state; nullopt when no dialog could be created
  // (behaviour is then never called and the form is unchanged).
  virtual std::optional<int> showForm(Form& form, FormBehaviour& behaviour) = 0;
};

}  // namespace platform::ui
