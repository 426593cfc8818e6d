// The new-item picker's operations.
#include "command/form/picker.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command::form::picker {

namespace {

// Moves the highlight over six rows and reports a chosen row through on_event as its kind code, so
// only kRowKinds ties rows to kinds and selected stays within 0 to 5.
void send_choice(NewItem& picker, std::uint8_t code) {
    if (picker.on_event) picker.on_event(code);
}
void redraw(NewItem& picker) {
    if (picker.redraw) picker.redraw();
}
std::string key_of(std::size_t row) {
    // Names are looked up by kind code, not by row: row 5 reads kKindNames[6]. The modulo keeps a
    // larger row inside the table.
    return std::string("form.picker.") + std::string(i18n::kKindNames[kRowKinds[row % kRowCount]]);
}

}  // namespace

void choose_row(NewItem& picker, std::size_t row) {
    if (row >= kRowCount) return;
    picker.selected = row;
    send_choice(picker, kRowKinds[row]);
}

void confirm_selection(NewItem& picker) {
    if (picker.selected < kRowCount) send_choice(picker, kRowKinds[picker.selected]);
}

void select_next_row(NewItem& picker) {
    picker.selected = (picker.selected + 1) % kRowCount;
    redraw(picker);
}

void select_previous_row(NewItem& picker) {
    // Adding the count first keeps the unsigned value from going below zero: row 0 gives (0 + 6 -
    // 1) % 6 = 5.
    picker.selected = (picker.selected + kRowCount - 1) % kRowCount;
    redraw(picker);
}

void hover_row(NewItem& picker, std::size_t row, bool over) {
    if (!over || row == picker.selected || row >= kRowCount) return;
    picker.selected = row;
    redraw(picker);
}

void go_back(NewItem& picker) {
    send_choice(picker, kGoBack);
}

std::string row_label(std::size_t row) {
    return i18n::tr(key_of(row));
}
std::string row_hint(std::size_t row) {
    return i18n::tr(key_of(row) + "Hint");
}

}  // namespace kestrava::command::form::picker
