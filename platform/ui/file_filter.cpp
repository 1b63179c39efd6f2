/*
 * Parses a chooser's filter list by splitting it at the pipes, then splitting every second field
 * at the semicolons.
 */
#include "platform/ui/file_filter.h"

namespace platform::ui {
namespace {

// Keeps empty parts, so n separators give n + 1 parts; they are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::vector<FileFilter> parseFilterList(std::string_view list) {
  std::vector<FileFilter> filters;
  const auto fields = split(list, '|');
  // "All Files (*.*)|*.*||" splits into four fields; the empty third one ends the loop after one
  // filter.
  for (std::size_t i = 0; i + 1 < fields.size() && !fields[i].empty(); i += 2) {
    FileFilter filter{std::string(fields[i]), {}};
    for (auto pattern : split(fields[i + 1], ';')) {
      // Lists write "*.pfx; *.p12" as well as "*.pfx;*.p12".
      while (pattern.starts_with(' ')) pattern.remove_prefix(1);
      while (pattern.ends_with(' ')) pattern.remove_suffix(1);
      if (!pattern.empty()) filter.patterns.emplace_back(pattern);
    }
    if (!filter.patterns.empty()) filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace platform::ui
