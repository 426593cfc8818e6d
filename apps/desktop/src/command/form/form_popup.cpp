// Popup lists of the form. A click names the list its row belongs to, so a click on the
// actions menu while the kind list is still open runs the action, not the kind of that row.
#include "command/form/form_popup.hpp"

#include <algorithm>

#include "command/form/form_confirm.hpp"
#include "command/form/form_rows.hpp"
#include "command/form/form_state.hpp"

namespace kestrava::command::form {

namespace {

// Milliseconds the kind list stays open after the pointer enters another row of the actions menu.
constexpr int kSubmenuCloseMs = 250;

// Must agree with the rows run_actions_entry, run_kind_entry and run_space_entry accept, because
// move_menu_choice wraps at this length. The spaces list has one row more than there are spaces:
// row 0 is the personal destination.
std::size_t list_length(const ItemForm& form) {
    switch (form.popup) {
        case kPopupActions:
            return form_menu_entries(form).size();
        case kPopupKinds:
            return kind_list(form).size();
        case kPopupSpaces:
            return form.space_choices.size() + 1;
        default:
            return 0;
    }
}

void open_kind_list(ItemForm& form) {
    // Any waiting close is dropped first, even if the list is already open, or it would shut the
    // list just asked for. The highlight is cleared because its index counted rows of the actions
    // menu.
    form.submenu_close_task.reset();
    if (form.popup != kPopupKinds) {
        form.popup = kPopupKinds;
        form.menu_choice.reset();
        request_redraw(form);
    }
}

void activate_form_menu_entry(ItemForm& form, FormMenuEntry entry) {
    // Handled before the popup is cleared, since this entry opens the second list and must leave
    // the menu standing. That is also why its case in the switch below does nothing.
    if (entry == FormMenuEntry::ChangeKind) {
        open_kind_list(form);
        return;
    }
    // The menu is closed directly and not through close_form_popup, which would call
    // ensure_form_focus; the add entries below set the focus on their new row themselves.
    form.popup = kPopupNone;
    form.submenu_close_task.reset();
    switch (entry) {
        case FormMenuEntry::AddField:
            add_custom_field(form);
            break;
        case FormMenuEntry::AddTag:
            open_tag_input(form);
            break;
        case FormMenuEntry::AddSite:
            add_site_row(form);
            break;
        case FormMenuEntry::Discard:
            discard_check(form);
            return;  // may close the form
        case FormMenuEntry::ChangeKind:
            break;
    }
    request_redraw(form);
}

void run_actions_entry(ItemForm& form, std::size_t index) {
    const auto entries = form_menu_entries(form);
    // The entries are rebuilt at the moment of use, so an index taken from an earlier drawing can
    // be out of range and is then ignored.
    if (index < entries.size()) activate_form_menu_entry(form, entries[index]);
}

void run_kind_entry(ItemForm& form, std::size_t index) {
    const auto kinds = kind_list(form);
    if (index < kinds.size()) kind_change_check(form, kinds[index]);
}

void run_space_entry(ItemForm& form, std::size_t index) {
    // Row 0 clears the destination and row i stands for space i - 1, so with 3 spaces rows 0 to 3
    // are valid. A larger index returns with the list still open and the destination unchanged.
    if (index == 0) {
        form.destination_space.reset();
    } else if (index <= form.space_choices.size()) {
        form.destination_space = form.space_choices[index - 1].id;
    } else {
        return;
    }
    close_form_popup(form);
}

// Puts off going back from the kind list to the actions menu. The row index is stored beside the
// task so that hover_menu_entry can tell which row started the wait, and a second call replaces
// the first task.
void schedule_submenu_close(ItemForm& form, std::size_t index) {
    auto task = std::make_unique<PendingTask>();
    // The callback holds only a weak reference to the flag. It tests the flag before it touches
    // the raw form pointer, which could otherwise outlive the form.
    std::weak_ptr<bool> flag = task->flag();
    form.submenu_close_task.emplace(index, std::move(task));
    if (!form.services.timers) return;
    ItemForm* target = &form;
    form.services.timers->after(kSubmenuCloseMs, [flag, target, index] {
        auto alive = flag.lock();
        // The list may have been closed or left by keyboard in the meantime; then there is nothing
        // to go back from.
        if (!alive || !*alive || target->popup != kPopupKinds) return;
        target->popup = kPopupActions;
        // The pointer still rests on this row, so it becomes the highlight as if the menu had been
        // hovered directly.
        target->menu_choice = index;
        target->submenu_close_task.reset();
        request_redraw(*target);
    });
}

}  // namespace

// The order here is the row order of the menu, and every index into it depends on it. A single
// login gets all five entries with ChangeKind at 3; another single item gets ChangeKind at 2; a
// bulk edit has none.
std::vector<FormMenuEntry> form_menu_entries(const ItemForm& form) {
    std::vector<FormMenuEntry> out{FormMenuEntry::AddField, FormMenuEntry::AddTag};
    if (form.kind == vault::kKindLogin) out.push_back(FormMenuEntry::AddSite);
    if (!form.bulk_edit && form.kind != vault::kKindAccount) out.push_back(FormMenuEntry::ChangeKind);
    out.push_back(FormMenuEntry::Discard);
    return out;
}

std::optional<std::size_t> change_kind_position(const ItemForm& form) {
    const auto entries = form_menu_entries(form);
    auto it = std::find(entries.begin(), entries.end(), FormMenuEntry::ChangeKind);
    if (it == entries.end()) return std::nullopt;
    return static_cast<std::size_t>(it - entries.begin());
}

std::vector<std::uint8_t> kind_list(const ItemForm& form) {
    std::vector<std::uint8_t> out;
    // The kinds are written out, so a new kind appears here only when added by hand. For a form of
    // kind 2 the rows are 0, 1, 3, 4 and 6, so a row index is not a kind number.
    for (std::uint8_t k : {0, 1, 2, 3, 4, 6}) {
        if (k != form.kind) out.push_back(k);
    }
    return out;
}

void toggle_form_popup(ItemForm& form, std::uint8_t list, bool highlight_first) {
    if (form.popup == list) {
        close_form_popup(form);
        return;
    }
    // The actions menu opens only for a stored item or a bulk edit. For a new item the call does
    // nothing, and a list already open stays open.
    if (list == kPopupActions && !form.item_id && !form.bulk_edit) return;
    form.popup = list;
    std::size_t start = 0;
    if (list == kPopupSpaces && form.destination_space && !form.space_choices.empty()) {
        auto it = std::find_if(form.space_choices.begin(), form.space_choices.end(),
                               [&](const SpaceChoice& s) { return s.id == *form.destination_space; });
        // The highlight starts on the current destination, shifted by one for the personal row:
        // the second space gives 2. A destination that is no longer offered gives 0, the row
        // destination_label also falls back to.
        start = it == form.space_choices.end()
                    ? 0
                    : static_cast<std::size_t>(it - form.space_choices.begin()) + 1;
    }
    form.menu_choice = highlight_first ? std::optional<std::size_t>(start) : std::nullopt;
    form.submenu_close_task.reset();
    // The focus moves to the list, which takes the form's inputs out of the keyboard's way until
    // close_form_popup restores it.
    focus_on(form, {FocusKind::Menu, 0});
    request_redraw(form);
}

void close_form_popup(ItemForm& form) {
    form.submenu_close_task.reset();
    const auto was = std::exchange(form.popup, kPopupNone);
    // Focus and drawing change only if a list was open, so calling this with none open does not
    // pull the focus out of an input.
    if (was != kPopupNone) {
        ensure_form_focus(form);
        request_redraw(form);
    }
}

void move_menu_choice(ItemForm& form, int step) {
    form.submenu_close_task.reset();
    const std::size_t n = list_length(form);
    if (n == 0) return;
    const auto len = static_cast<long long>(n);
    // Without a highlight the start is chosen so that the first step lands on an end: in 5 rows
    // "down" goes from 4 to 0 and "up" from 0 to 4. The sums are signed because % keeps the sign
    // of -1, which is then lifted by the length; unsigned arithmetic would wrap instead.
    long long from = form.menu_choice ? static_cast<long long>(*form.menu_choice) : (step > 0 ? len - 1 : 0);
    long long next = (from + step) % len;
    if (next < 0) next += len;
    form.menu_choice = static_cast<std::size_t>(next);
    request_redraw(form);
}

void activate_popup_entry(ItemForm& form, std::size_t index) {
    switch (form.popup) {
        case kPopupActions:
            run_actions_entry(form, index);
            break;
        case kPopupKinds:
            run_kind_entry(form, index);
            break;
        case kPopupSpaces:
            run_space_entry(form, index);
            break;
        default:
            break;
    }
}

void click_popup_entry(ItemForm& form, std::uint8_t list, std::size_t index) {
    // The actions menu stays clickable while the kind list is open beside it, so both states are
    // accepted. For the other lists the clicked list must be the open one, and a late click on a
    // closed list does nothing.
    if (list == kPopupActions && (form.popup == kPopupActions || form.popup == kPopupKinds)) {
        run_actions_entry(form, index);
    } else if (list == kPopupKinds && form.popup == kPopupKinds) {
        run_kind_entry(form, index);
    } else if (list == kPopupSpaces && form.popup == kPopupSpaces) {
        run_space_entry(form, index);
    }
}

void menu_confirm(ItemForm& form) {
    if (!form.menu_choice) return;
    // Opening the kind list by keyboard highlights its first row, unlike opening it by hover, so
    // the next Enter or arrow has a place to start. The highlight must be set after
    // open_kind_list, which clears it.
    if (form.popup == kPopupActions && change_kind_position(form) == form.menu_choice) {
        open_kind_list(form);
        form.menu_choice = 0;
        request_redraw(form);
        return;
    }
    // Other entries may close the form: nothing touches it afterwards.
    activate_popup_entry(form, *form.menu_choice);
}

void menu_back(ItemForm& form) {
    if (form.popup == kPopupKinds) {
        form.submenu_close_task.reset();
        form.popup = kPopupActions;
        // The highlight returns to the entry the kind list was opened from; a second Escape then
        // closes the menu.
        form.menu_choice = change_kind_position(form);
        request_redraw(form);
        return;
    }
    close_form_popup(form);
}

void hover_menu_entry(ItemForm& form, std::uint8_t list, std::size_t index, bool entered) {
    const auto change_at = change_kind_position(form);
    const bool on_change = change_at && *change_at == index;
    if (list == kPopupActions && form.popup == kPopupActions) {
        if (entered) {
            if (on_change) {
                open_kind_list(form);
            } else if (form.menu_choice != index) {
                form.menu_choice = index;
                request_redraw(form);
            }
        } else if (form.menu_choice == index) {
            form.menu_choice.reset();
            request_redraw(form);
        }
        return;
    }
    if (list == kPopupActions && form.popup == kPopupKinds) {
        if (entered) {
            if (on_change) {
                form.submenu_close_task.reset();
            } else {
                // Entering another action row does not close the kind list at once, so the pointer
                // can brush across rows on its way to the list.
                schedule_submenu_close(form, index);
            }
        } else if (form.submenu_close_task && form.submenu_close_task->first == index) {
            form.submenu_close_task.reset();
        }
        return;
    }
    // What remains is the kind list or the spaces list hovering its own rows; events from a list
    // that is not open are ignored.
    if (list == form.popup) {
        if (entered) {
            if (form.menu_choice != index) {
                form.menu_choice = index;
                request_redraw(form);
            }
        } else if (form.menu_choice == index) {
            form.menu_choice.reset();
            request_redraw(form);
        }
    }
}

}  // namespace kestrava::command::form
