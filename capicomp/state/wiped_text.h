#pragma once
// A text that holds a secret, wiped when it goes.

#include <string>

namespace capicomp {

struct WipedText {
  std::string text;
  ~WipedText();
};

}  // namespace capicomp
