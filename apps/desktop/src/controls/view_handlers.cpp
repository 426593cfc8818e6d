/*
 * Applies single user actions to plain view structs owned by the caller; nothing is stored here.
 * Fields are changed before `redraw` runs, so that it sees the new state. Only `dialog_confirm`
 * accepts an empty callback; the other handlers call theirs unchecked.
 */
#include "controls/view_handlers.hpp"

namespace kestrava::controls {

void recovery_back(RecoverBackState& view, const RecoverBackOps& ops) {
    view.working = false;
    switch (view.step) {
        case 1:
            ops.set_recover_step(0);
            break;
        // During the waiting period Back does no more than clear `working`.
        case 2:
            break;
        default:
            ops.emit_event(1);
            break;
    }
}

void dialog_confirm(const std::function<void()>& confirm_settings_dialog) {
    if (confirm_settings_dialog) confirm_settings_dialog();
}

void import_progress(ImportSpaceMenuState& view, std::size_t done, const Redraw& redraw) {
    if (view.importing) view.importing->done = done;
    redraw();
}

void space_menu_button(ImportSpaceMenuState& view, const Redraw& redraw) {
    view.space_menu_open = !view.space_menu_open;
    view.highlighted_space_row.reset();
    redraw();
}

void space_menu_outside_press(ImportSpaceMenuState& view, const Redraw& redraw) {
    view.space_menu_open = false;
    redraw();
}

void space_menu_row(ImportSpaceMenuState& view, std::size_t row, const Redraw& redraw) {
    // Row 0 is the personal vault and the spaces follow, so row 2 picks `spaces[1]`. A row past
    // the end also selects the personal vault.
    if (row >= 1 && row - 1 < view.spaces.size()) {
        view.target_space = view.spaces[row - 1].id;
    } else {
        view.target_space.reset();
    }
    view.space_menu_open = false;
    view.highlighted_space_row.reset();
    redraw();
}

void space_menu_hover(ImportSpaceMenuState& view, std::size_t row, bool hovered, const Redraw& redraw) {
    if (hovered) {
        const bool changed = view.highlighted_space_row != row;
        view.highlighted_space_row = row;
        if (changed) redraw();
        return;
    }
    // The pointer may enter row 3 before row 2 reports that it left; that late report must not
    // clear the new highlight.
    if (view.highlighted_space_row && *view.highlighted_space_row != row) return;
    const bool was = view.highlighted_space_row.has_value();
    view.highlighted_space_row.reset();
    if (was) redraw();
}

void wifi_security_row(ItemFormChoices& form, std::uint8_t value, const Redraw& redraw) {
    // Choosing the selected value again clears it: 1 on 1 gives `kNoWifiSecurity`.
    form.wifi_security = form.wifi_security == value ? kNoWifiSecurity : value;
    redraw();
}

void identity_variant_row(ItemFormChoices& form, std::uint8_t value, const Redraw& redraw) {
    form.identity_variant = value;
    redraw();
}

}  // namespace kestrava::controls
