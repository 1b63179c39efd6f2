/*
 * Finds a form's controls by linear search and counts characters in UTF-8 text.
 */
#include "platform/ui/form.h"

#include <stdexcept>

namespace platform::ui {

Control& Form::control(int id) {
  // Casting const away is sound as this form is not const.
  return const_cast<Control&>(static_cast<const Form&>(*this).control(id));
}

const Control& Form::control(int id) const {
  for (const auto& control : controls) {
    if (control.id == id) return control;
  }
  throw std::out_of_range("form \"" + title + "\" has no control " + std::to_string(id));
}

std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Skips continuation bytes (10xxxxxx), so a two-byte "é" counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace platform::ui
