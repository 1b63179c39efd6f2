#pragma once
// Dialogs described as data: a window title, its controls addressed by number, and a behaviour
// that reacts to what the person does. Each user interface draws the form its own way (GTK
// widgets, or a script in tests); the rules of a dialog (what is enabled, what OK checks)
// live once, in its behaviour, and read and change the form's controls only.

#include <cstddef>
#include <string>
#include <vector>

namespace platform::ui {

enum class ControlKind {
  label,
  text,           // one-line entry
  multiLineText,  // wraps; a read-only one shows a longer content
  password,       // one-line entry that masks its text
  button,         // ids 1 and 2 are the dialog's OK and Cancel buttons
  list,           // rows of texts under column titles, one row selectable
};

struct ListColumn {
  std::string title;
  int width = 100;  // pixels
};

struct Control {
  int id = 0;
  ControlKind kind = ControlKind::label;
  // Label and button text; for fields the label shown beside them (may be empty).
  std::string caption{};
  std::string text{};  // field content, UTF-8
  bool enabled = true;
  bool readOnly = false;
  std::size_t maxLength = 0;  // characters a person can type in; 0: no limit
  std::vector<ListColumn> columns{};
  std::vector<std::vector<std::string>> rows{};
  int selectedRow = -1;  // -1: none
};

inline constexpr int kOkButton = 1;
inline constexpr int kCancelButton = 2;

struct Form {
  int id = 0;  // which dialog this is, for scripts and logs; not shown
  std::string title;
  std::vector<Control> controls;  // in the order they are laid out

  // The control with this id; throws std::out_of_range when there is none.
  Control& control(int id);
  const Control& control(int id) const;
};

// What a dialog does when the person acts. Called on the thread that asked for the form, one
// call at a time in the order the person acted (see gtk_user_interface.h); a behaviour may
// show further dialogs (messages, choosers, other forms) from these calls, and every change
// it makes to the form's controls is shown when the call returns.
class FormBehaviour {
 public:
  virtual ~FormBehaviour() = default;
  // The person changed the text of field `id` (already in the form).
  virtual void edited(Form& form, int id) = 0;
  // The person pressed enabled button `id`; true closes the form with that button. Closing
  // the window (or Escape) presses the Cancel button 2.
  virtual bool pressed(Form& form, int id) = 0;
};

// Number of UTF-8 characters (code points) in `text`.
std::size_t characterCount(const std::string& text);

}  // namespace platform::ui
