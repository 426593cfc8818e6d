// The settings pages' drop-down: a button with the current label and a chevron that toggles its
// menu, and, while that menu is open, the popup list of the entries under it. Main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

inline constexpr int kDropdownMenuOffset = 40;

struct DropdownMenu {
    bool open = false;
    std::optional<std::size_t> highlight;
    std::function<void()> toggle;      // the button's click
    std::function<void()> close_menu;  // a press outside the open list
    QString title;                     // the row's label: what a screen reader calls the list
};

// `entries` are shown only while the menu is open; choosing one closes the menu before it runs.
// The entry whose label is `label` reads to a screen reader as the list's selected item.
[[nodiscard]] QWidget* choice_dropdown(const QString& button_id, const QString& menu_id, const QString& label,
                                       const std::vector<PopupEntry>& entries, const DropdownMenu& menu,
                                       QWidget* parent = nullptr);

// Draws the popup list of `entries` under `anchor` once the anchor sits in its window, follows
// the anchor's moves and goes away with it; a `choice` list reads as a drop-down's (`popup_list`).
void open_popup_under(QWidget* anchor, const QString& menu_id, const std::vector<PopupEntry>& entries,
                      const DropdownMenu& menu, bool choice = false);

}  // namespace kestrava::settings_view
