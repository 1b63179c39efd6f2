#include "agent/desktop/options_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>

#include "agent/bridge/component_session_table.h"
#include "agent/settings/agent_settings.h"

namespace agent {
namespace {

// Refuses any inserted text that is not all digits, typed or pasted; a number past the
// field's highest value (its user data) becomes that value at once, so the cap is seen.
void keepDigitsWithin(GtkEditable* editable, const gchar* text, gint length, gint* position,
                      gpointer highestValue) {
  // GTK passes a negative length for text that ends at its null character.
  const std::string_view inserted(
      text, length < 0 ? std::char_traits<char>::length(text) : static_cast<std::size_t>(length));
  if (inserted.find_first_not_of("0123456789") != std::string_view::npos) {
    g_signal_stop_emission_by_name(editable, "insert-text");
    return;
  }
  const auto highest = static_cast<std::int32_t>(GPOINTER_TO_INT(highestValue));
  // The signal arrives before GTK changes the entry, so the outcome is worked out on a copy. GTK
  // counts the position in characters, which equal bytes here because the field holds digits.
  std::string after = gtk_entry_get_text(GTK_ENTRY(editable));
  after.insert(std::min(static_cast<std::size_t>(*position), after.size()), inserted);
  // With a highest value of 100000, adding 5 to 10000 gives 100005, which reads as 100000 but is
  // spelled differently, so it is replaced. Typing exactly 100000 passes, while 0100000 is
  // rewritten without its zero.
  if (readDecimalField(after, highest) < highest || after == std::to_string(highest)) return;
  const std::string capped = std::to_string(highest);
  // The insertion of the cap emits this same signal, so the handler is blocked to keep it from
  // checking its own text.
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(keepDigitsWithin),
                                  highestValue);
  gtk_editable_delete_text(editable, 0, -1);
  gint end = 0;
  gtk_editable_insert_text(editable, capped.c_str(), -1, &end);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(keepDigitsWithin),
                                    highestValue);
  // The cap is already in the field; without this stop GTK would go on to insert the typed text as
  // well. The position set next puts the cursor after the cap.
  g_signal_stop_emission_by_name(editable, "insert-text");
  *position = end;
}

GtkWidget* digitsEntry(std::int32_t value, std::int32_t highest, gint widthChars) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), std::to_string(value).c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(entry), widthChars);
  // Enter in the field presses the dialog's default button, OK.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_DIGITS);
  // Connected after the starting value is set, so that value is not filtered; the highest value
  // travels inside the pointer itself, with nothing to free.
  g_signal_connect(entry, "insert-text", G_CALLBACK(keepDigitsWithin), GINT_TO_POINTER(highest));
  return entry;
}

GtkWidget* label(const char* text) {
  GtkWidget* widget = gtk_label_new(text);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  return widget;
}

// Each handler's data is the other widget; both live as long as the dialog.
void onRowSelected(GtkListBox*, GtkListBoxRow* row, gpointer removeButton) {
  gtk_widget_set_sensitive(GTK_WIDGET(removeButton), row != nullptr);
}

void onRemove(GtkButton*, gpointer list) {
  if (GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list))) {
    gtk_widget_destroy(GTK_WIDGET(row));
  }
}

// Key under which originRow attaches the origin to its box and originsOf reads it back.
constexpr char kOriginKey[] = "origin";

// One row of the origins list: the entry, and beside it why it can never match a page when it
// cannot, so that the user can remove it.
GtkWidget* originRow(const std::string& origin) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  // The row owns this copy, and g_free releases it when the row is finalized.
  g_object_set_data_full(G_OBJECT(row), kOriginKey, g_strdup(origin.c_str()), g_free);
  GtkWidget* text = gtk_label_new(origin.c_str());  // plain text, never markup
  gtk_widget_set_halign(text, GTK_ALIGN_START);
  gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
  std::string note;
  // Browsers send the word null for opaque origins. It is tested before checkOriginEntry so that
  // it gets its own explanation.
  if (origin == "null") {
    note = "pages opened from a file, and sandboxed frames of any site";
  } else if (const CheckedOrigin checked = checkOriginEntry(origin); !checked.problem.empty()) {
    note = "never matches: " + checked.problem;
  }
  if (!note.empty()) {
    GtkWidget* warning = gtk_label_new(note.c_str());
    gtk_widget_set_halign(warning, GTK_ALIGN_END);
    gtk_style_context_add_class(gtk_widget_get_style_context(warning), "dim-label");
    gtk_box_pack_end(GTK_BOX(row), warning, FALSE, FALSE, 0);
    gtk_widget_set_tooltip_text(row, note.c_str());
  }
  return row;
}

// The origins left in the list, in their order.
std::vector<std::string> originsOf(GtkWidget* list) {
  std::vector<std::string> origins;
  GList* rows = gtk_container_get_children(GTK_CONTAINER(list));
  for (GList* row = rows; row; row = row->next) {
    // The list box wraps an inserted widget in a GtkListBoxRow, so the box with the attached
    // origin is the row's child.
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(row->data));
    origins.emplace_back(static_cast<const char*>(g_object_get_data(G_OBJECT(entry), kOriginKey)));
  }
  // Frees the list cells only; the rows still belong to the list box.
  g_list_free(rows);
  return origins;
}

}  // namespace

std::string optionRange(std::int32_t highest, const char* note) {
  return "0 to " + std::to_string(highest) + (note ? std::string(" (") + note + ")" : "");
}

// Stops at the first character that is not a digit, so "12a4" reads 12. The cap is checked after
// each digit: "250000" with a highest value of 100000 returns 100000 at its sixth digit. As the
// value never passes a 32-bit limit before the next multiplication, the 64-bit sum cannot
// overflow, however long the text.
std::int32_t readDecimalField(std::string_view digits, std::int32_t highest) {
  std::int64_t value = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') break;
    value = value * 10 + (digit - '0');
    if (value > highest) return highest;
  }
  return static_cast<std::int32_t>(value);
}

std::string refusedFileNote(const std::string& refusal) { return "Not used: " + refusal; }

platform::ui::OpenDialog openOptionsDialog(const OptionsValues& current,
                                           const std::vector<std::string>& refusedFiles,
                                           std::function<void(const OptionsValues&)> chosen) {
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons("Options", nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                  "Cancel", GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GtkWidget* keepLines = digitsEntry(current.keepLines, kMostKeepLines, 8);
  GtkWidget* timeout = digitsEntry(current.sessionTimeoutMinutes, kLongestSessionTimeoutMinutes, 8);
  GtkWidget* moduleCall = digitsEntry(current.moduleCallSeconds, kLongestModuleCallSeconds, 8);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 16);
  gtk_grid_attach(GTK_GRID(grid), label("Keep lines :"), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), keepLines, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), label(optionRange(kMostKeepLines, nullptr).c_str()), 2, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), label("Timeout(mins) :"), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), timeout, 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid),
                  label(optionRange(kLongestSessionTimeoutMinutes, "a year; 0: never").c_str()), 2,
                  1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), label("Card module call limit(secs) :"), 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), moduleCall, 1, 2, 1, 1);
  const std::string moduleCallNote =
      "a day; 0: " + std::to_string(ComponentSessionTable::kDefaultModuleCallSeconds);
  gtk_grid_attach(GTK_GRID(grid),
                  label(optionRange(kLongestModuleCallSeconds, moduleCallNote.c_str()).c_str()), 2,
                  2, 1, 1);

  GtkWidget* origins = gtk_list_box_new();
  GtkWidget* remove = gtk_button_new_with_label("Remove");
  for (const std::string& origin : current.allowedOrigins) {
    gtk_list_box_insert(GTK_LIST_BOX(origins), originRow(origin), -1);
  }
  gtk_widget_set_sensitive(remove, FALSE);
  g_signal_connect(origins, "row-selected", G_CALLBACK(onRowSelected), remove);
  g_signal_connect(remove, "clicked", G_CALLBACK(onRemove), origins);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), 90);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), origins);
  gtk_widget_set_halign(remove, GTK_ALIGN_END);
  gtk_grid_attach(GTK_GRID(grid), label("Allowed origins :"), 0, 3, 3, 1);
  gtk_grid_attach(GTK_GRID(grid), scrolled, 0, 4, 3, 1);
  gtk_grid_attach(GTK_GRID(grid), remove, 0, 5, 3, 1);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  for (const std::string& refusal : refusedFiles) {
    GtkWidget* note = gtk_label_new(refusedFileNote(refusal).c_str());  // plain text
    gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(note), 60);
    gtk_label_set_xalign(GTK_LABEL(note), 0);
    gtk_label_set_selectable(GTK_LABEL(note), TRUE);  // the path can be copied
    gtk_widget_set_margin_start(note, 16);
    gtk_widget_set_margin_end(note, 16);
    gtk_widget_set_margin_top(note, 12);
    gtk_container_add(GTK_CONTAINER(content), note);
  }
  gtk_container_add(GTK_CONTAINER(content), grid);
  platform::ui::OpenDialog open(dialog, [=, chosen = std::move(chosen)](gint response) {
    if (response != GTK_RESPONSE_OK) return;
    chosen(OptionsValues{
        readDecimalField(gtk_entry_get_text(GTK_ENTRY(keepLines)), kMostKeepLines),
        readDecimalField(gtk_entry_get_text(GTK_ENTRY(timeout)), kLongestSessionTimeoutMinutes),
        readDecimalField(gtk_entry_get_text(GTK_ENTRY(moduleCall)), kLongestModuleCallSeconds),
        originsOf(origins)});
  });
  gtk_widget_grab_focus(keepLines);
  return open;
}

}  // namespace agent
