/*
 * Applies window events to a `WindowState` and answers with values for the widgets to act on: view
 * handles to drop, a focus fix, or an `ActionOutcome`. Keys and actions pass the gates for a lock,
 * a waiting pairing or an open popup before they reach the list functions, whose `KeyOutcome` is
 * translated on the way back. `on_deactivated` stores the time in `hidden_at`, and
 * `reset_after_absence` consumes it when the window returns. `lock_window` wipes and empties the
 * list state, while the absence reset and search edits change the filters or text first and then
 * rebuild through `reset_selection`.
 */
#include "command/window_state.hpp"

#include <sodium.h>

#include <algorithm>

#include "command/row_texts.hpp"
#include "command/search_fold.hpp"
#include "command/selection.hpp"
#include "command/spare_keys_menu.hpp"
#include "command/vault_snapshot.hpp"

namespace kestrava::command {
namespace {

// Overwrites the whole capacity, not just the size, because an earlier, longer text may have left
// bytes behind the current end. `sodium_memzero` is used because a plain memset of memory about to
// be released may be optimized away.
void wipe(std::string& text) {
    if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
    text.clear();
}
void wipe(FoldedText& text) {
    text.wipe();
}
// Wipes each element, then drops them all; nested lists work through recursion. The two overloads
// above must stay declared before this template, or its inner call would not find them.
template <typename List>
void wipe(List& texts) {
    for (auto& t : texts) wipe(t);
    texts.clear();
}

// Overwrites the texts in place and leaves the entry in its vector, which `lock_window` clears
// afterwards. A text field added to `VaultEntry` has to be added here too, as nothing else in the
// lock reaches it.
void wipe_entry(VaultEntry& e) {
    for (auto* text : {&e.title, &e.subtitle}) wipe(*text);
    for (auto* text : {&e.folded_title, &e.search_text, &e.masked_card_number}) text->wipe();
    wipe(e.websites);
    wipe(e.passkey_sites);
    wipe(e.tags);
    wipe(e.folded_tags);
    if (e.provider_name) e.provider_name->wipe();
    for (auto& site : e.sites) {
        site.host.wipe();
        site.domain = 0;  // it counts the end of the host
    }
}

// `Unchanged` becomes `Consumed`: the key was taken, though there is nothing to draw. The switch
// has no default, so a compiler can warn about a new `KeyOutcome` that is not mapped.
ActionOutcome from_key(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Unchanged:
            return ActionOutcome::Consumed;
        case KeyOutcome::Redraw:
            return ActionOutcome::Redraw;
        case KeyOutcome::PassOn:
            return ActionOutcome::PassOn;
        case KeyOutcome::FocusSearch:
            return ActionOutcome::FocusSearch;
        case KeyOutcome::DropLinksAndHide:
            return ActionOutcome::DropLinksAndHide;
        case KeyOutcome::DismissWindow:
            return ActionOutcome::DismissWindow;
        case KeyOutcome::OpenDetails:
            return ActionOutcome::OpenDetails;
        case KeyOutcome::ChooseRow:
            return ActionOutcome::ChooseRow;
    }
    return ActionOutcome::Consumed;
}

}  // namespace

// The results are rebuilt first because the cursor has to land on a row of the new list. Without
// `outside` or `texts` the old results stay and only the selection and the scroll offset are
// reset.
void reset_selection(CommandState& state, const ListKeyContext& ctx) {
    if (ctx.outside != nullptr && ctx.texts != nullptr)
        refresh_results(state, *ctx.outside, *ctx.texts, ctx.now);
    state.range_anchor.reset();
    state.multi_selection.clear();
    select_first_item(state);
    state.list_scroll.offset = 0;
}

// Searches for the first pane of the same or a higher kind, which keeps the vector sorted with one
// pane per kind. With the kinds 1 and 4 open, a pane of kind 3 goes in before the 4; another pane
// of kind 4 replaces the old one.
std::optional<std::uint64_t> install_pane(WindowState& state, Pane pane) {
    auto& panes = state.panes;
    const auto at =
        std::find_if(panes.begin(), panes.end(), [&](const Pane& p) { return p.kind >= pane.kind; });
    if (at != panes.end() && at->kind == pane.kind) {
        // Read before the assignment overwrites it; the caller needs the old handle to drop that
        // view.
        const auto old = at->view;
        *at = pane;
        return old;
    }
    panes.insert(at, pane);
    return std::nullopt;
}

std::vector<std::uint64_t> close_panes(WindowState& state, PaneKind kind) {
    std::vector<std::uint64_t> removed;
    // The predicate also collects the handles, which works because it runs exactly once for each
    // pane.
    std::erase_if(state.panes, [&](const Pane& p) {
        if (p.kind != kind) return false;
        removed.push_back(p.view);
        return true;
    });
    return removed;
}

FocusTarget focus_target(const WindowState& state) {
    if (state.panes.empty()) return {};
    // The panes are sorted by kind, so the last one is the one that covers the others.
    return FocusTarget{state.panes.back()};
}

bool dialog_up(const WindowState& state, bool pairing_waiting) {
    return state.list.trash_confirmation.has_value() || state.list.delete_confirmation.has_value() ||
           pairing_waiting;
}

// The lock is checked first, so a dialog gets no focus on a locked window even while a pairing
// waits. If the focus is already where it belongs the answer is `Leave`, which makes the call
// harmless to repeat after every draw.
FocusFix settle_focus(const WindowState& state, bool pairing_waiting, bool dialog_focused) {
    if (state.locked) return dialog_focused ? FocusFix::CurrentPane : FocusFix::Leave;
    if (dialog_up(state, pairing_waiting)) return dialog_focused ? FocusFix::Leave : FocusFix::DialogFocus;
    return dialog_focused ? FocusFix::CurrentPane : FocusFix::Leave;
}

// Texts are wiped before their containers are cleared or reset, since the memory can't be reached
// once it is released. Any new list state that holds vault text needs its wipe here, ahead of the
// reset.
std::vector<std::uint64_t> lock_window(WindowState& state) {
    std::vector<std::uint64_t> views;
    // The handles are copied out before the stack is cleared; afterwards the caller could no
    // longer find the views.
    for (const auto& p : state.panes) views.push_back(p.view);
    state.panes.clear();
    state.locked = true;
    state.popup = kNoPopup;
    state.pending_created_space.reset();
    state.form_for_code_link = false;

    auto& s = state.list;
    drop_snapshot_rest(s);
    drop_update_read(s);
    s.snapshot_watch = nullptr;
    for (auto& e : s.entries) wipe_entry(e);
    s.entries.clear();
    // `clear` alone keeps the vector's memory; this asks for it to be given back, though the
    // library need not comply.
    s.entries.shrink_to_fit();
    s.entry_rows.clear();
    // The entries' folded texts were the index's: wiped with it.
    wipe_index_texts(s.search_index);
    s.search_index = {};
    s.entry_moves = {};
    wipe_search_memo(s.search_memo);
    for (auto& l : s.space_labels) wipe(l.name);
    s.space_labels.clear();
    for (auto& r : s.received_notices) {
        wipe(r.sharer_name);
        wipe(r.item_title);
    }
    s.received_notices.clear();
    s.icon_images = {};
    s.security_issue_count = 0;
    s.copied.reset();
    s.shown_codes.clear();  // SecretString: zeroed as it goes
    // The results carry their own copies of texts, such as a section header made from a space
    // label, so wiping the entries and labels is not enough.
    for (auto& section : s.results.sections) wipe(section.header);
    for (auto& [index, field] : s.results.matched) wipe(field.text);
    wipe(s.results.match_words);
    s.results = {};
    s.cursor = 0;
    s.multi_selection.clear();
    s.range_anchor.reset();
    s.list_scroll = {};
    if (s.delete_confirmation) wipe(s.delete_confirmation->name);
    s.delete_confirmation.reset();
    s.trash_confirmation.reset();
    if (s.completions)
        for (auto& c : *s.completions) wipe(c.tag);
    s.completions.reset();
    s.completion_cursor = 0;
    s.completions_closed = false;
    for (auto& t : s.tag_counts.counts) {
        wipe(t.tag);
        wipe(t.folded);
    }
    s.tag_counts = {};
    for (auto& n : s.notices) wipe(n.texts);
    s.notices.clear();
    if (s.spare_key_summary) {
        wipe(s.spare_key_summary->keeper);
        if (s.spare_key_summary->keeper_name) wipe(*s.spare_key_summary->keeper_name);
    }
    s.spare_key_summary.reset();
    close_spare_keys_menu(s);
    wipe(s.search_text);
    wipe(s.tag_filters);
    s.kind_filter = kNoKind;
    // The filters go back to their defaults as well, so the next unlock starts on the unfiltered
    // list and keeps no space id from before.
    s.category = kCategoryAll;
    s.category_space = {};
    s.lock_screen_shown = true;
    return views;
}

// Undoes only the two flags of the lock. The entries, panes and filters stay as `lock_window` left
// them, so the list is empty until it is loaded again.
void unlock_window(WindowState& state) {
    state.locked = false;
    state.list.lock_screen_shown = false;
}

bool on_deactivated(WindowState& state, std::chrono::steady_clock::time_point now, const Deactivation& why) {
    // Stored before any of the early returns, so the time away is also known for a window that
    // stays visible.
    state.hidden_at = now;
    if (why.pinned) return false;
    // A busy lock-screen prompt keeps the window up only while it is locked; once unlocked the
    // flag has no effect.
    if (state.locked && why.lock_screen_busy) return false;
    if (why.pairing_waiting) return false;
    return true;
}

// Entries, cached codes and the snapshot stay, so the list can be rebuilt without loading the
// vault again. An empty vector means the window was reset with no pane open; `nullopt` means
// nothing was reset.
std::optional<std::vector<std::uint64_t>> reset_after_absence(WindowState& state,
                                                              std::chrono::steady_clock::time_point now,
                                                              bool pinned, const ListKeyContext& ctx) {
    const auto since = state.hidden_at;
    // Cleared whatever follows, so one absence is judged once: a second call, for example
    // activation followed by show, finds no time and does nothing.
    state.hidden_at.reset();
    // Exactly 90 seconds already resets, 89 do not. A time before the departure counts as no
    // absence.
    if (!since || now < *since || now - *since < kReturnResetAfter) return std::nullopt;
    if (pinned || state.locked) return std::nullopt;
    std::vector<std::uint64_t> views;
    for (const auto& p : state.panes) views.push_back(p.view);
    state.panes.clear();
    state.popup = kNoPopup;
    auto& s = state.list;
    s.delete_confirmation.reset();
    s.trash_confirmation.reset();
    s.completions.reset();
    s.completion_cursor = 0;
    s.completions_closed = false;
    s.tag_filters.clear();
    s.kind_filter = kNoKind;
    s.category = kCategoryAll;
    s.category_space = {};
    s.search_text.clear();
    // Has to come last, since the list is rebuilt from the search text and filters cleared above.
    reset_selection(s, ctx);
    return views;
}

bool on_search_edited(WindowState& state, const std::string& text, const ListKeyContext& ctx) {
    auto& s = state.list;
    // An empty text is not blank here. Two spaces return true and the field is cleared; the call
    // for the now empty field returns false, so it does not ask for another clearing.
    const bool blank = !text.empty() && is_blank(text);
    s.search_text = blank ? std::string() : text;
    s.completions_closed = false;
    s.completion_cursor = 0;
    reset_selection(s, ctx);
    return blank;
}

bool ticker_redraws(const WindowState& state) {
    if (state.locked) return false;
    const auto& s = state.list;
    // Looks at the rows in the results, not at all entries, so a code hidden by the search causes
    // no redraws. An index past the entries is skipped.
    for (const auto& section : s.results.sections)
        for (const auto& row : section.rows)
            if (row.kind == ResultRow::Kind::Item && row.index < s.entries.size() &&
                s.entries[row.index].has_totp)
                return true;
    return false;
}

// Walks the listed rows and reads only codes that are missing or have run out. An item listed
// twice is normally read once, as the second row finds the code just stored.
bool refresh_codes(CommandState& state, std::chrono::steady_clock::time_point now, std::int64_t unix_ms,
                   const std::function<std::optional<ReadCode>(const vault::ItemId&)>& read) {
    bool changed = false;
    for (const auto& section : state.results.sections) {
        for (const auto& row : section.rows) {
            if (row.kind != ResultRow::Kind::Item || row.index >= state.entries.size()) continue;
            const auto& entry = state.entries[row.index];
            if (!entry.has_totp) continue;
            const auto cached = state.shown_codes.find(entry.item_id);
            // With a period of 30 the code is kept for the 30 seconds after `since`; at exactly
            // `since` plus 30 it is read again.
            if (cached != state.shown_codes.end() &&
                now < cached->second.since + std::chrono::seconds(cached->second.period_seconds))
                continue;
            // `read` must not change `shown_codes`, the results or the entries: the iterator and
            // the references taken above are used after it returns.
            auto code = read(entry.item_id);
            changed = true;
            if (!code) {
                if (cached != state.shown_codes.end()) state.shown_codes.erase(cached);
                continue;
            }
            // A period of 0 would make the stored code run out at its own start, so it is raised
            // to 1.
            const auto period = std::max<std::uint32_t>(code->period, 1);
            state.shown_codes.insert_or_assign(
                entry.item_id, ShownCode{std::move(code->code), period_start(now, unix_ms, period), period});
        }
    }
    return changed;
}

// Three gates in order: the lock, a waiting pairing, then an open confirmation. What passes them
// is run on the list, answered with an outcome for the window, or handed on as `Hook`.
ActionOutcome run_action(WindowState& state, const ListKeyContext& ctx, const WindowAction& action,
                         bool pairing_waiting) {
    using K = WindowAction::Kind;
    if (state.locked) return action.kind == K::Dismiss ? ActionOutcome::DismissWindow : ActionOutcome::PassOn;
    // Only the prompt's own buttons answer a waiting pairing.
    if (pairing_waiting) return ActionOutcome::Consumed;
    auto& s = state.list;
    // A confirmation up keeps the list's and the items' keys from everything behind it.
    if (s.trash_confirmation || s.delete_confirmation) {
        // These four kinds leave this switch and are handled by the one below; the rest stop here,
        // so the selection can't move under the question being asked.
        switch (action.kind) {
            case K::Confirm:
            case K::Dismiss:
            case K::LockVault:
            case K::OpenSettings:
                break;
            default:
                return ActionOutcome::Consumed;
        }
    }
    switch (action.kind) {
        case K::SelectPrevious:
            return from_key(move_selection(s, ctx, -1));
        case K::SelectNext:
            return from_key(move_selection(s, ctx, +1));
        case K::Extend:
            return from_key(extend_selection(s, ctx, action.flag));
        case K::Jump:
            return from_key(jump_selection(s, ctx, action.flag, action.number));
        case K::Confirm:
            return from_key(confirm_on_list(s, ctx));
        case K::Dismiss:
            return from_key(step_back(s, ctx));
        case K::ChooseSpace: {
            const auto outcome = choose_category_by_number(s, ctx, action.number);
            // The popup closes only if the number had an effect; after an `Unchanged` choice it
            // stays open.
            if (outcome != KeyOutcome::Unchanged) state.popup = kNoPopup;
            return from_key(outcome);
        }
        case K::LockVault:
            state.popup = kNoPopup;
            return ActionOutcome::Lock;
        case K::OpenSettings:
            state.popup = kNoPopup;
            return ActionOutcome::OpenSettings;
        // Nothing in the state changes for these, not even the popup; the caller does the work.
        case K::Delete:
        case K::ToggleArchive:
        case K::CreateItem:
        case K::GeneratePassword:
        case K::OpenActions:
        case K::Edit:
        case K::ToggleFavorite:
        case K::Share:
        case K::TogglePin:
            return ActionOutcome::Hook;
    }
    return ActionOutcome::Consumed;
}

ActionOutcome on_list_key_down(WindowState& state, const ListKeyContext& ctx, ListKey key,
                               bool pairing_waiting) {
    // Passed on, not consumed, so that the focused element, such as the popup or the pairing
    // prompt, still gets the key.
    if (state.locked || state.popup != kNoPopup || pairing_waiting) return ActionOutcome::PassOn;
    return from_key(on_list_key(state.list, ctx, key));
}

}  // namespace kestrava::command
