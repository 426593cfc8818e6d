// The pane's operations. Every vault access holds the shared vault's lock only for the read or
// write; the view, the log and the events are touched after it is released.
#include "command/details/details_pane.hpp"

#include <algorithm>
#include <iostream>

#include "command/actions/field_texts.hpp"
#include "command/details/keep/keep_pane.hpp"
#include "command/details/keep_dialogs.hpp"
#include "command/details/share/share_operations.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/totp/totp.hpp"

namespace kestrava::command::details {
namespace {

using actions::FieldText;
using actions::ItemAction;

// Used for the wording of the copied notice alone. Changing it alters what the user is told, not
// when the clipboard is cleared.
constexpr std::int64_t kClearSeconds = 90;

// The callbacks in DetailsServices are optional. This and the three helpers after it skip one that
// is not set, so the operations can call them without a check of their own.
void redraw(DetailsServices& s) {
    if (s.redraw) s.redraw();
}
void send(DetailsServices& s, DetailsEvent event) {
    if (s.send_event) s.send_event(event);
}
void send_kind(DetailsServices& s, DetailsEventKind kind) {
    send(s, DetailsEvent{.kind = kind});
}
void notify(DetailsServices& s) {
    if (s.notify_vault_changed) s.notify_vault_changed();
}
void sync(DetailsServices& s) {
    if (s.request_sync) s.request_sync();
}

// Null when there are no rows or the selection lies past the end. The pointer leads into the
// pane's state, so it does not survive reload_details; copy the field out before anything that may
// rebuild the rows.
const DetailRow* selected(const DetailsPane& pane) {
    return pane.selected_row < pane.state.rows.size() ? &pane.state.rows[pane.selected_row] : nullptr;
}

// While one of these is open, delete_in_details and archive_in_details refuse their keys, so an
// item is not changed from behind a question, sheet or popup.
bool anything_open(const DetailsPane& p) {
    return p.confirm_trash || p.sheet_dialog || p.keep_pane.has_value() || p.share_sheet.has_value() ||
           p.pending_removal || p.actions_open;
}

// No vault, a locked vault and a failed read all come back as an empty result, and the error is
// dropped. Callers that must tell these apart, such as commit_pending_change, use with_unlocked
// themselves.
std::optional<vault::Item> read_item(DetailsServices& s, const vault::ItemId& id, bool live) {
    if (s.vault == nullptr) return std::nullopt;
    auto item = s.vault->with_unlocked([&](vault::db::OpenVault& v) {
        return live ? vault::db::read_live_item(v, id) : vault::db::read_item(v, id);
    });
    if (!item) return std::nullopt;
    return std::move(*item);
}

// Reads the stored text anew because a concealed row holds just its mask.
std::optional<FieldText> read_detail_value(DetailsPane& pane, DetailsServices& s, FieldRef field) {
    auto item = read_item(s, pane.item_id, false);
    if (!item) return std::nullopt;
    return actions::field_text(*item, field.code, field.index);
}

// Milliseconds now as the trash and archive times take them.
std::int64_t wall_clock(DetailsServices& s) {
    // A missing clock or a negative time gives 0.
    return std::max<std::int64_t>(s.now ? s.now() : 0, 0);
}

// With refocus the keyboard returns to the pane. Actions that send an event to leave the pane pass
// false and keep the focus as it is. When the popup is already closed nothing happens, not even a
// redraw, which run_details_action has to allow for.
void close_popup_to(DetailsPane& pane, DetailsServices& s, bool refocus) {
    if (!pane.actions_open) return;
    pane.actions_open = false;
    pane.menu_highlight.reset();
    if (refocus) pane.focus = DetailsFocus::Pane;
    redraw(s);
}

}  // namespace

void clear_revealed_values(RevealedValues& values) {
    for (auto& [field, text] : values) text.clear();
    values.clear();
}

// Computes the one-time code for a given time. A locked vault, a failed read, an item that is no
// login, a login without a code and an empty result all give no value.
std::optional<CurrentCode> current_code(vault::db::SharedVault& vault, const vault::ItemId& item,
                                        std::int64_t now_ms) {
    // Only the record is fetched under the vault's lock; the code is computed from that copy after
    // the lock is released.
    auto record = vault.with_unlocked(
        [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::optional<vault::TotpRecord>> {
            auto read = vault::db::read_item(v, item);
            if (!read) return std::unexpected(read.error());
            const auto* login = std::get_if<vault::Login>(&read->content);
            if (login == nullptr || !login->totp) return std::optional<vault::TotpRecord>{};
            return login->totp;
        });
    if (!record || !*record) return std::nullopt;
    // Milliseconds become whole seconds, so 59,999 gives 59. The negative case has to be cut to 0
    // before the cast, since an unsigned type would turn it into a huge number.
    const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0) / 1000);
    vault::TotpCode code = vault::totp_code_at(**record, seconds);
    if (code.code.empty()) return std::nullopt;
    CurrentCode out{vault::SecretString(code.code), code.seconds_left, (*record)->period};
    std::fill(code.code.begin(), code.code.end(), '\0');
    return out;
}

// Puts a space in the middle of a longer code: "123456" becomes "123 456", and "1234567", with
// half 3, becomes "123 4567". Up to five bytes stay together. The result is for display; copying
// uses the code without the space.
vault::SecretString split_code_for_display(std::string_view code) {
    if (code.size() <= 5) return vault::SecretString(code);
    const std::size_t half = code.size() / 2;
    // The middle is found in bytes. If it falls inside a UTF-8 character, splitting there would
    // break that character, so the text stays whole.
    if ((static_cast<unsigned char>(code[half]) & 0xC0) == 0x80) return vault::SecretString(code);
    vault::SecretString out(code.substr(0, half));
    out.push_back(' ');
    out.append(code.substr(half));
    return out;
}

// The list is worked out anew at each call from the current state, and the popup's highlight is an
// index into it. Signed-out comes from the context, so it is set after the flags are unpacked.
// Favorite is taken out here; details_header gives it a button of its own.
std::vector<ItemAction> details_popup_actions(const DetailsPane& pane) {
    auto flags = actions::unpack_flags(state_action_flags(pane.state));
    flags.signed_out = pane.context.signed_out;
    auto codes = actions::item_action_codes(flags);
    std::erase(codes, ItemAction::Favorite);
    return codes;
}

// Copies one field and then reports it: clipboard, use mark, notice, copied marker. Any failure to
// get the value or the item returns before the first of these, so no notice appears for a copy
// that did not happen.
void copy_detail_field(DetailsPane& pane, DetailsServices& s, FieldRef field) {
    std::optional<FieldText> value;
    if (field.code == actions::kFieldTotp) {
        if (s.vault == nullptr) return;
        auto code = current_code(*s.vault, pane.item_id, s.now ? s.now() : 0);
        if (code) value = FieldText{std::move(code->code), true};
    } else {
        value = read_detail_value(pane, s, field);
    }
    if (!value) return;
    // Decided before the text is moved to the clipboard call, because the test needs the whole
    // value.
    const bool secret = actions::copy_is_secret(field.code, *value);
    auto item = read_item(s, pane.item_id, false);
    if (!item) return;  // the text is zeroed as it goes
    if (s.copy_to_clipboard) s.copy_to_clipboard(std::move(value->text), secret);
    if (s.mark_used) s.mark_used(pane.item_id);
    DetailsEvent event{.kind = DetailsEventKind::Copied,
                       .text = actions::copied_toast_text(field.code, item->fields, field.index)};
    // An unset clearing_on counts as clearing being on, so the notice about it is left out only
    // when the callback says no.
    if (secret && (!s.clearing_on || s.clearing_on()))
        event.detail = i18n::tr("details.clearsIn", {{"seconds", std::to_string(kClearSeconds)}});
    send(s, event);
    pane.last_copied = field;
    redraw(s);
    if (s.start_marker_timer) {
        // The callback holds the pane by reference, so the timer must not fire after the pane is
        // gone. The redraw function is copied, which frees the callback from the lifetime of the
        // services object.
        s.start_marker_timer([&pane, redraw_pane = s.redraw] {
            pane.last_copied.reset();
            if (redraw_pane) redraw_pane();
        });
    }
}

// The item is read here to learn its main field, and copy_detail_field reads it again for the
// value. A change between the two reads is therefore picked up.
void copy_main_field(DetailsPane& pane, DetailsServices& s) {
    auto item = read_item(s, pane.item_id, false);
    if (!item) return;
    copy_detail_field(pane, s, {actions::main_field_of(*item), 0});
}

// A website is opened rather than copied; to copy its text there is the separate CopyField key.
// Rows that cannot be copied, such as passkeys, do nothing.
void activate_selected_field(DetailsPane& pane, DetailsServices& s) {
    const DetailRow* row = selected(pane);
    if (row == nullptr) return;
    if (row->field.code == actions::kFieldUrl)
        open_site(pane, s, row->field);
    else if (row->copyable)
        copy_detail_field(pane, s, row->field);
}

// Hiding clears the text before its entry is erased; showing reads the value from the vault. If
// that read fails the row simply stays masked. Rows that are not concealed are ignored.
void toggle_reveal(DetailsPane& pane, DetailsServices& s) {
    const DetailRow* row = selected(pane);
    if (row == nullptr || !row->concealed) return;
    const FieldRef field = row->field;
    if (auto it = pane.revealed.find(field); it != pane.revealed.end()) {
        it->second.clear();
        pane.revealed.erase(it);
        redraw(s);
        return;
    }
    if (auto value = read_detail_value(pane, s, field)) pane.revealed.emplace(field, std::move(value->text));
    redraw(s);
}

void open_site(DetailsPane& pane, DetailsServices& s, FieldRef field) {
    auto value = read_detail_value(pane, s, field);
    if (!value) return;
    const std::string_view trimmed = vault::trim_white_space(value->text);
    if (trimmed.empty()) return;
    vault::SecretString href;
    // A text without "://" is taken as a bare host and gets the https scheme. One that already
    // names a scheme is left as it is for the check below.
    if (trimmed.find("://") == std::string_view::npos) href.append("https://");
    href.append(trimmed);
    auto url = vault::parse_url(href);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return;
    send(s, DetailsEvent{.kind = DetailsEventKind::OpenSite, .url = std::move(url), .href = std::move(href)});
}

// Carries out the removal that delete_in_details proposed. The pending mark is dropped first, so
// the question closes whether or not the save succeeds.
void commit_pending_change(DetailsPane& pane, DetailsServices& s) {
    if (!pane.pending_removal) return;
    const FieldRef field = *pane.pending_removal;
    pane.pending_removal.reset();
    redraw(s);
    if (s.vault == nullptr) return;
    // Reading, removing and saving happen under one hold of the lock, so no other change to the
    // item can come between them and be overwritten by an old copy. A result of false means the
    // field was already gone and nothing was saved.
    auto saved = s.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<bool> {
        auto item = vault::db::read_live_item(v, pane.item_id);
        if (!item) return std::unexpected(item.error());
        if (!remove_field_value(*item, field)) return false;
        auto save = vault::db::save_item(v, *item);
        if (!save) return std::unexpected(save.error());
        return true;
    });
    // A vault that locked in the meantime ends this quietly. Other failures are still announced to
    // the application and logged.
    if (!saved && saved.error().kind() == vault::VaultError::Kind::Locked) return;
    notify(s);
    if (!saved) {
        std::cerr << "kestrava: could not save the item: " << saved.error().message() << '\n';
        return;
    }
    if (!*saved) return;
    // Must come before the reload. In an indexed list the next entry takes over the removed one's
    // FieldRef, and reload_details would keep the revealed text for it if both values happened to
    // be equal.
    if (auto it = pane.revealed.find(field); it != pane.revealed.end()) {
        it->second.clear();
        pane.revealed.erase(it);
    }
    // Remembered because reload_details falls back to the primary row when the selected field no
    // longer exists. The selection stays at the same position instead: with five rows and the last
    // (4) removed, four remain and min(4, 3) selects row 3.
    const std::size_t before = pane.selected_row;
    reload_details(pane, s);
    const std::size_t n = pane.state.rows.size();
    pane.selected_row = n == 0 ? 0 : std::min(before, n - 1);
    sync(s);
    send_kind(s, DetailsEventKind::FieldRemoved);
}

void cancel_pending_change(DetailsPane& pane, DetailsServices& s) {
    pane.pending_removal.reset();
    redraw(s);
}

// Runs after the user has confirmed. The question closes first; a locked vault then ends the
// operation without notice or event, and other errors are logged. The sync request and the Trashed
// event follow success alone.
void trash_item(DetailsPane& pane, DetailsServices& s) {
    pane.confirm_trash = false;
    redraw(s);
    if (s.vault == nullptr) return;
    const std::int64_t now = wall_clock(s);
    auto done = s.vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::mark_item_trashed(v, pane.item_id, now); });
    if (!done && done.error().kind() == vault::VaultError::Kind::Locked) return;
    notify(s);
    if (!done) {
        std::cerr << "kestrava: could not move the item to the trash: " << done.error().message() << '\n';
        return;
    }
    sync(s);
    send_kind(s, DetailsEventKind::Trashed);
}

void close_trash_confirmation(DetailsPane& pane, DetailsServices& s) {
    pane.confirm_trash = false;
    redraw(s);
}

void toggle_archived(DetailsPane& pane, DetailsServices& s) {
    if (s.vault == nullptr) return;
    const std::int64_t now = wall_clock(s);
    // The direction is taken from the record read under the lock, not from the pane's state, which
    // may be behind. The pane itself is not updated here and shows the new state after its next
    // reload.
    auto done = s.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        auto item = vault::db::read_live_item(v, pane.item_id);
        if (!item) return std::unexpected(item.error());
        if (item->archived_at)
            item->archived_at.reset();
        else
            item->archived_at = now;
        return vault::db::save_item(v, *item);
    });
    if (!done && done.error().kind() == vault::VaultError::Kind::Locked) return;
    notify(s);
    if (!done) std::cerr << "kestrava: could not save the item: " << done.error().message() << '\n';
}

// Cases that return have dealt with the popup themselves, mostly because an event leads away from
// the pane. Cases that break share the ending below, which closes the popup and gives the focus
// back. Choose between the two when adding an action.
void run_details_action(DetailsPane& pane, DetailsServices& s, ItemAction code) {
    switch (code) {
        case ItemAction::Edit:
            close_popup_to(pane, s, false);
            send_kind(s, DetailsEventKind::Edit);
            return;
        case ItemAction::Fill:
            copy_main_field(pane, s);
            break;
        case ItemAction::Favorite:
            if (s.operations.toggle_favorite) s.operations.toggle_favorite(pane.item_id);
            break;
        case ItemAction::Share:
            if (pane.context.signed_out) return;
            if (pane.actions_open) close_popup_to(pane, s, true);
            share::toggle_share_sheet(pane, s);
            return;
        case ItemAction::Move:
            // Refusing here leaves the popup open, since nothing has been closed yet.
            if (pane.state.move_state != 0 || pane.context.signed_out) return;
            close_popup_to(pane, s, false);
            send_kind(s, DetailsEventKind::Move);
            return;
        case ItemAction::History:
            close_popup_to(pane, s, false);
            send_kind(s, DetailsEventKind::History);
            return;
        case ItemAction::Archive:
            toggle_archived(pane, s);
            break;
        case ItemAction::Trash:
            // Only raises the question; trash_item does the work once it is confirmed.
            pane.confirm_trash = true;
            break;
        case ItemAction::Restore:
            if (s.operations.restore_item) s.operations.restore_item(pane.item_id);
            break;
        case ItemAction::DeleteForever:
            close_popup_to(pane, s, false);
            send(s, DetailsEvent{.kind = DetailsEventKind::DeleteForever, .item = pane.item_id});
            return;
        default:
            break;
    }
    // close_popup_to redraws by itself but does nothing for a closed popup, so an action started
    // without it, such as one that raises the trash question, needs the separate redraw.
    if (pane.actions_open) {
        close_popup_to(pane, s, true);
    } else {
        redraw(s);
    }
}

// Opens the popup, or closes it when it is open. With no action to offer it stays shut. The
// keyboard path passes highlight_first so that the first entry can be confirmed at once.
void toggle_details_actions(DetailsPane& pane, DetailsServices& s, bool highlight_first) {
    if (pane.actions_open) {
        close_details_actions(pane, s);
        return;
    }
    if (details_popup_actions(pane).empty()) return;
    // The share sheet and the keep pane give way, so the popup does not open over them.
    pane.share_sheet.reset();
    pane.keep_pane.reset();
    pane.actions_open = true;
    pane.menu_highlight = highlight_first ? std::optional<std::size_t>(0) : std::nullopt;
    pane.focus = DetailsFocus::Menu;
    redraw(s);
}

void close_details_actions(DetailsPane& pane, DetailsServices& s) {
    close_popup_to(pane, s, true);
}

void move_actions_highlight(DetailsPane& pane, DetailsServices& s, int delta) {
    const auto n = static_cast<std::int64_t>(details_popup_actions(pane).size());
    if (n == 0) return;
    if (pane.menu_highlight) {
        // The remainder keeps the sign of the dividend, so n is added and the remainder taken
        // again. With 5 actions, going up from 0 gives -1, then 4. The sums are signed because an
        // unsigned -1 would wrap.
        const std::int64_t next = ((static_cast<std::int64_t>(*pane.menu_highlight) + delta) % n + n) % n;
        pane.menu_highlight = static_cast<std::size_t>(next);
    } else {
        // Without a highlight, moving down starts at the first action and moving up at the last.
        pane.menu_highlight = delta > 0 ? 0 : static_cast<std::size_t>(n - 1);
    }
    redraw(s);
}

void run_highlighted_action(DetailsPane& pane, DetailsServices& s) {
    const auto codes = details_popup_actions(pane);
    // The list may have shrunk since the highlight was set, so the index is checked against the
    // one just built.
    if (pane.menu_highlight && *pane.menu_highlight < codes.size())
        run_details_action(pane, s, codes[*pane.menu_highlight]);
}

void run_notice_action(DetailsPane& pane, DetailsServices& s, std::int64_t target) {
    // Numbers in this range are field codes and open the editor at that field. The kNotice
    // constants must therefore lie outside 0 to 34, or they would be taken for a field here and
    // never reach the switch.
    if (target >= 0 && target <= 34) {
        send(s, DetailsEvent{.kind = DetailsEventKind::EditField, .field = {std::uint64_t(target), 0}});
        return;
    }
    switch (target) {
        case kNoticeUnarchive:
            toggle_archived(pane, s);
            return;
        case kNoticeRestore:
            if (s.operations.restore_item) s.operations.restore_item(pane.item_id);
            return;
        case kNoticeNewCode:
            // The state may have changed since the notice was drawn, so the condition is tested
            // again before the dialog opens.
            if (!code_renewable(pane.state)) return;
            pane.keep_pane.reset();
            open_details_dialog(pane, s, NewCodeDialog{});
            return;
        case kNoticeLeave:
            if (!pane.state.owner_name) return;
            open_details_dialog(pane, s, LeaveDialog{});
            return;
        case kNoticeDuplicate:
            send(s, DetailsEvent{.kind = DetailsEventKind::KeepCopy, .item = pane.item_id});
            return;
        default:
            send_kind(s, DetailsEventKind::Edit);
            return;
    }
}

void select_row(DetailsPane& pane, DetailsServices& s, std::size_t row) {
    if (pane.selected_row == row) return;
    pane.selected_row = row;
    redraw(s);
}

void click_tag(DetailsPane& pane, DetailsServices& s, std::size_t tag) {
    if (tag >= pane.state.tags.size()) return;
    send(s, DetailsEvent{.kind = DetailsEventKind::SearchTag, .text = pane.state.tags[tag]});
}

// Turns an action name into a key, or nothing for an unknown name. Confirm and CopySelected give
// the same key, so both run the selected row or accept an open question.
std::optional<DetailsKey> details_key_of(std::string_view name) {
    static constexpr std::pair<std::string_view, DetailsKey> kNames[] = {
        {"item_details::CopySelected", DetailsKey::CopySelected},
        {"item_details::CopyField", DetailsKey::CopyField},
        {"item_details::ToggleReveal", DetailsKey::ToggleReveal},
        {"item_details::GoBack", DetailsKey::GoBack},
        {"item_details::Fill", DetailsKey::Fill},
        {"item_details::OpenActions", DetailsKey::OpenActions},
        {"item_details::Edit", DetailsKey::Edit},
        {"item_details::ToggleFavorite", DetailsKey::ToggleFavorite},
        {"item_details::TogglePin", DetailsKey::TogglePin},
        {"item_share::Share", DetailsKey::Share},
        {"command_window::SelectPrevious", DetailsKey::SelectPrevious},
        {"command_window::SelectNext", DetailsKey::SelectNext},
        {"command_window::Dismiss", DetailsKey::Dismiss},
        {"command_window::Delete", DetailsKey::Delete},
        {"command_window::ToggleArchive", DetailsKey::ToggleArchive},
        {"command_window::Confirm", DetailsKey::CopySelected},
        {"item_share::PickLevel", DetailsKey::PickLevel},
    };
    for (const auto& [n, key] : kNames)
        if (n == name) return key;
    return std::nullopt;
}

// Answers true when the key is taken and false when it should go on to another handler. The open
// share sheet, then the keep pane, gets the first chance, except while a dialog is open above
// them.
bool handle_details_key(DetailsPane& pane, DetailsServices& s, DetailsKey key) {
    const bool in_trash = pane.state.trashed_at.has_value();
    // With a sheet open the root's own keys of the details context do not apply.
    const bool sheet = pane.share_sheet || pane.keep_pane || pane.sheet_dialog;
    if (pane.share_sheet && !pane.sheet_dialog && share::handle_share_key(pane, s, key)) return true;
    if (pane.keep_pane && !pane.sheet_dialog && keep::handle_keep_key(pane, s, key)) return true;
    switch (key) {
        case DetailsKey::CopySelected:
            if (sheet) return false;
            // An open question takes the confirm key before the rows do, with the field removal
            // ahead of the trash question.
            if (pane.pending_removal)
                commit_pending_change(pane, s);
            else if (pane.confirm_trash)
                trash_item(pane, s);
            else
                activate_selected_field(pane, s);
            return true;
        case DetailsKey::CopyField:
            if (sheet) return false;
            if (const DetailRow* row = selected(pane); row != nullptr && row->copyable)
                copy_detail_field(pane, s, row->field);
            return true;
        case DetailsKey::ToggleReveal:
            if (sheet) return false;
            toggle_reveal(pane, s);
            return true;
        case DetailsKey::GoBack:
            if (sheet) return false;
            send_kind(s, DetailsEventKind::GoBack);
            return true;
        case DetailsKey::Fill:
            if (sheet) return false;
            copy_main_field(pane, s);
            return true;
        case DetailsKey::OpenActions:
            toggle_details_actions(pane, s, true);
            return true;
        case DetailsKey::Edit:
            // The key counts as taken even when editing is not allowed, so it does not pass on to
            // another handler.
            if (pane.state.access_level != 0 && pane.state.spare_key_state == 2 && !in_trash)
                send_kind(s, DetailsEventKind::Edit);
            return true;
        case DetailsKey::ToggleFavorite:
            if (pane.state.spare_key_state == 2 && s.operations.toggle_favorite)
                s.operations.toggle_favorite(pane.item_id);
            return true;
        case DetailsKey::TogglePin:
            send_kind(s, DetailsEventKind::TogglePin);
            return true;
        case DetailsKey::Share:
            if (!in_trash && !pane.context.signed_out) share::toggle_share_sheet(pane, s);
            return true;
        case DetailsKey::PickLevel:
            return false;
        case DetailsKey::SelectPrevious:
        case DetailsKey::SelectNext:
            // The sheets step their own lists.
            if (!sheet) step_row_selection(pane, s, key == DetailsKey::SelectNext ? 1 : -1);
            return true;
        case DetailsKey::Dismiss:
            dismiss_in_details(pane, s);
            return true;
        case DetailsKey::Delete:
            return delete_in_details(pane, s);
        case DetailsKey::ToggleArchive:
            return archive_in_details(pane, s);
    }
    return false;
}

// Keys while the actions popup is open; with the popup closed, none is taken. Keys not listed
// answer false and are left to the caller.
bool handle_details_menu_key(DetailsPane& pane, DetailsServices& s, DetailsKey key) {
    if (!pane.actions_open) return false;
    switch (key) {
        case DetailsKey::SelectPrevious:
            move_actions_highlight(pane, s, -1);
            return true;
        case DetailsKey::SelectNext:
            move_actions_highlight(pane, s, 1);
            return true;
        case DetailsKey::CopySelected:
            run_highlighted_action(pane, s);
            return true;
        case DetailsKey::Dismiss:
            close_details_actions(pane, s);
            return true;
        case DetailsKey::ToggleReveal:
            return true;  // taken, so that space reveals nothing under the popup
        default:
            return false;
    }
}

void step_row_selection(DetailsPane& pane, DetailsServices& s, int step) {
    const auto n = static_cast<std::int64_t>(pane.state.rows.size());
    if (n == 0) return;
    // A selection left past the end is first brought back to the last row. With 4 rows, a step
    // down from row 3 gives 0 and a step up from row 0 gives 3.
    const std::int64_t from = std::min<std::int64_t>(static_cast<std::int64_t>(pane.selected_row), n - 1);
    const std::int64_t next = ((from + step) % n + n) % n;
    pane.selected_row = static_cast<std::size_t>(next);
    // Row 0 scrolls to the very top, so notices above it come into view too. Otherwise the notices
    // take one child before the rows: row 2 is child 3 with notices and child 2 without.
    pane.scroll_to_child =
        next == 0 ? 0 : static_cast<std::size_t>(next) + (pane.state.notices.empty() ? 0 : 1);
    redraw(s);
}

// Each press closes one layer, and the order of the tests decides which goes first: questions, the
// dialog, a sheet's own menu, the sheet, the popup. With nothing open the pane is left.
void dismiss_in_details(DetailsPane& pane, DetailsServices& s) {
    if (pane.pending_removal) {
        pane.pending_removal.reset();
        redraw(s);
    } else if (pane.confirm_trash) {
        pane.confirm_trash = false;
        redraw(s);
    } else if (pane.sheet_dialog) {
        cancel_keep_dialog(pane, s);
    } else if (pane.keep_pane) {
        if (pane.keep_pane->menu_open)
            keep::close_keeper_menu(pane, s);
        else
            keep::close_keep_pane(pane, s);
    } else if (pane.share_sheet) {
        if (pane.share_sheet->menu)
            share::close_share_level_menu(pane, s);
        else
            share::close_share_sheet(pane, s);
    } else if (pane.actions_open) {
        close_details_actions(pane, s);
    } else {
        send_kind(s, DetailsEventKind::GoBack);
    }
}

// Tries the most specific deletion first: the selected field, then the whole item, and for an item
// already in the trash its final deletion. The first two only raise a question. False is returned
// just when something is open; otherwise the key is taken even if nothing could be done.
bool delete_in_details(DetailsPane& pane, DetailsServices& s) {
    if (anything_open(pane)) return false;
    const DetailsState& st = pane.state;
    if (!st.trashed_at) {
        if (st.access_level != 0 && st.spare_key_state == 2) {
            if (const DetailRow* row = selected(pane)) {
                const FieldRef field = row->field;
                // The removal is tried on a copy that is then thrown away; nothing is saved. A
                // field that cannot be removed falls through to the question about the item.
                if (auto item = read_item(s, pane.item_id, true); item && remove_field_value(*item, field)) {
                    pane.pending_removal = field;
                    redraw(s);
                    return true;
                }
            }
        }
        if (st.kind != 5 && st.spare_key_state == 2 && st.access_level == 2) {
            pane.confirm_trash = true;
            redraw(s);
        }
        return true;
    }
    if (st.access_level == 2 && st.spare_key_state == 2)
        send(s, DetailsEvent{.kind = DetailsEventKind::DeleteForever, .item = pane.item_id});
    return true;
}

bool archive_in_details(DetailsPane& pane, DetailsServices& s) {
    if (anything_open(pane)) return false;
    const auto codes = details_popup_actions(pane);
    // Asking the popup's list keeps the key and the menu under the same conditions.
    if (std::find(codes.begin(), codes.end(), ItemAction::Archive) != codes.end()) toggle_archived(pane, s);
    return true;
}

// Rebuilds the pane from the vault and carries over what still fits: the selection, the revealed
// values and the open sheets. A failure returns before the pane is touched. Its old context then
// remains too, so follow_details_context sees the difference again at its next call.
bool reload_details(DetailsPane& pane, DetailsServices& s) {
    if (s.vault == nullptr) return false;
    DetailsContext context = s.context ? s.context() : DetailsContext{};
    const StateInputs inputs{
        .now = s.now ? s.now() : 0, .reuse = s.reuse ? s.reuse() : nullptr, .region = s.region};
    auto built = s.vault->with_unlocked([&](vault::db::OpenVault& v) {
        return details_state(v, pane.item_id, pane.received_from, context, inputs);
    });
    if (!built) return false;
    pane.context = std::move(context);

    const auto& old_rows = pane.state.rows;
    const auto& new_rows = built->rows;
    std::size_t next = built->primary_row;
    // The selection follows the field, not the position, since rows may have been added or removed
    // above it. When the field is gone, the primary row is taken.
    if (pane.selected_row < old_rows.size() && !new_rows.empty()) {
        const FieldRef field = old_rows[pane.selected_row].field;
        auto it = std::find_if(new_rows.begin(), new_rows.end(),
                               [&](const DetailRow& r) { return r.field == field; });
        if (it != new_rows.end()) next = static_cast<std::size_t>(it - new_rows.begin());
    }
    pane.selected_row = next;
    // The hovered position could now belong to another row, so it is dropped until the pointer
    // reports again.
    pane.hovered_row.reset();

    // A value stays in clear only if its row is still concealed and the stored text equals the one
    // shown; otherwise it is cleared and the row returns to its mask. A failed read clears them
    // all. follow_details_context takes the map out beforehand and so skips this test.
    if (!pane.revealed.empty()) {
        auto item = read_item(s, pane.item_id, false);
        for (auto it = pane.revealed.begin(); it != pane.revealed.end();) {
            const FieldRef field = it->first;
            const bool still_concealed =
                std::any_of(new_rows.begin(), new_rows.end(),
                            [&](const DetailRow& r) { return r.field == field && r.concealed; });
            bool keep = false;
            if (still_concealed && item) {
                auto text = actions::field_text(*item, field.code, field.index);
                keep = text && text->text == it->second;
            }
            if (keep) {
                ++it;
            } else {
                it->second.clear();
                // erase returns the following entry, so the loop advances in one branch or the
                // other and never twice.
                it = pane.revealed.erase(it);
            }
        }
    }
    // The old record's buffers would pass to `built` and be freed with it: zeroed first.
    wipe_details_state(pane.state);
    pane.state = std::move(*built);
    // Moving may leave texts behind in the source, so it is wiped as well. new_rows refers into it
    // and must not be used from here on.
    wipe_details_state(*built);
    // A sheet closes when the rebuilt state no longer allows it: the share sheet needs access
    // level 2 and spare-key state 2, the keep pane needs spare-key state 0.
    if (pane.state.access_level != 2 || pane.state.spare_key_state != 2) pane.share_sheet.reset();
    if (pane.state.spare_key_state != 0) pane.keep_pane.reset();
    redraw(s);
    return true;
}

bool publication_names(const vault::db::VaultChanges& changes, const vault::ItemId& item) {
    return changes.all || changes.items.contains(item);
}

// False means either that the changes do not concern this item or that the reload failed; callers
// cannot tell which.
bool follow_publication(DetailsPane& pane, DetailsServices& services,
                        const vault::db::VaultChanges& changes) {
    if (!publication_names(changes, pane.item_id)) return false;
    return reload_details(pane, services);
}

ConfirmationTexts trash_confirmation_texts(const DetailsPane& pane) {
    return {i18n::tr("item.deleteTitle"), i18n::tr("item.deleteDescription", {{"title", pane.state.title}}),
            i18n::tr("trash.move"), i18n::tr("common.cancel")};
}

// The label is looked up in the current rows and stays empty when no removal is pending or the row
// has gone.
ConfirmationTexts remove_field_confirmation_texts(const DetailsPane& pane) {
    std::string label;
    if (pane.pending_removal) {
        for (const auto& row : pane.state.rows)
            if (row.field == *pane.pending_removal) {
                label = row.label;
                break;
            }
    }
    return {i18n::tr("details.removeFieldTitle", {{"field", label}}),
            i18n::tr("details.removeFieldDescription", {{"title", pane.state.title}}),
            i18n::tr("details.removeField"), i18n::tr("common.cancel")};
}

BottomBar bottom_bar(const DetailsPane& pane) {
    BottomBar bar;
    if (const DetailRow* row = selected(pane)) {
        const bool site = row->field.code == actions::kFieldUrl;
        if (row->copyable) {
            // On a website row the main key opens the site, so this label says so and the copy
            // label goes to copy_site. It has to match what activate_selected_field does.
            bar.copy = site ? i18n::tr("command.openAndFill") : actions::copy_action_label(row->label);
            if (site) bar.copy_site = actions::copy_action_label(row->label);
        }
        if (row->concealed)
            bar.reveal = i18n::tr(pane.revealed.contains(row->field) ? "details.hide" : "details.reveal");
    }
    bar.actions = !details_popup_actions(pane).empty();
    return bar;
}

}  // namespace kestrava::command::details
