// The new-item picker: six kinds in a fixed order, chosen by click, digit or highlight. It only
// reports the choice; the command window opens the form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrava::command::form::picker {

inline constexpr std::uint8_t kGoBack = 255;
inline constexpr std::size_t kRowCount = 6;
// The kind code of each row; the last row (key "6") is the Wi-Fi, kind 6.
inline constexpr std::array<std::uint8_t, kRowCount> kRowKinds{0, 1, 2, 3, 4, 6};

struct NewItem {
    std::size_t selected = 0;
    std::function<void(std::uint8_t)> on_event;  // a kind code, or kGoBack
    std::function<void()> redraw;
};

void choose_row(NewItem& picker, std::size_t row);
void confirm_selection(NewItem& picker);
void select_next_row(NewItem& picker);
void select_previous_row(NewItem& picker);
void hover_row(NewItem& picker, std::size_t row, bool over);
void go_back(NewItem& picker);

// The row's label and hint in the current language.
[[nodiscard]] std::string row_label(std::size_t row);
[[nodiscard]] std::string row_hint(std::size_t row);

}  // namespace kestrava::command::form::picker
