/*
 * Copies the main value of one item to the clipboard and turns a finished copy into a toast. The
 * copy reads the item inside the unlocked vault and works out toast, secrecy and notice before it
 * writes the clipboard and marks the use, so an early exit leaves both untouched. The toast
 * helpers end the window's visit only after the toast went up.
 */
#include "command/actions/main_field_copy.hpp"

#include "command/actions/field_texts.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::command::actions {

std::optional<MainFieldCopy> copy_entry_main_field(vault::db::SharedVault& vault, const vault::ItemId& id,
                                                   clipboard::ClipboardCopier& copier, UsageRecord* usage,
                                                   bool clearing_on) {
    auto item =
        vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, id); });
    if (!item) return std::nullopt;
    const std::uint64_t field = main_field_of(*item);
    std::optional<FieldText> text = field_text(*item, field, 0);
    if (!text) return std::nullopt;
    MainFieldCopy copy;
    copy.toast = copied_toast_text(field, item->fields, 0);
    copy.secret = copy_is_secret(field, *text);
    copy.notice = clipboard::clear_notice(copy.secret, clearing_on);
    // This moves the text out, so copy_is_secret has to read it earlier.
    copier.copy_to_clipboard(std::move(text->text), copy.secret);
    mark_item_used(usage, id);
    return copy;
}

void show_toast_then_hide(const std::string& text, const std::optional<std::string>& detail,
                          const ShowToast& show, const std::function<void()>& end_visit) {
    if (show && show(text, detail) && end_visit) end_visit();
}

void copy_with_clear_notice(const std::string& toast, bool secret, bool clearing_on, const ShowToast& show,
                            const std::function<void()>& end_visit) {
    std::string notice = clipboard::clear_notice(secret, clearing_on);
    // An empty notice becomes an absent detail, so the toast never gets an empty second text.
    show_toast_then_hide(toast, notice.empty() ? std::nullopt : std::optional<std::string>(std::move(notice)),
                         show, end_visit);
}

}  // namespace kestrava::command::actions
