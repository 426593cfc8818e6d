// Each operation ends the window's visit only when the item was handed over (an answer, a fill
// taken, the last waiting code saved); a fill nobody takes falls back to a copy.
#include "command/actions/item_operations.hpp"

#include <algorithm>
#include <cstdio>

#include "command/actions/suggestions.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::actions {
namespace {

// Calling an empty std::function throws, so these two overloads make every hook passed through
// them optional.
void call(const std::function<void()>& f) {
    if (f) f();
}
void call(const std::function<void(const vault::ItemId&)>& f, const vault::ItemId& id) {
    if (f) f(id);
}

void report(const char* what, const vault::VaultError& error) {
    std::fprintf(stderr, "kestrava: could not %s: %s\n", what, error.message().c_str());
}

void handed_over(ItemServices& s, const vault::ItemId& item) {
    call(s.mark_used, item);
    call(s.end_visit);
}

// An item in the trash counts as missing.
vault::db::VaultResult<vault::Item> read_untrashed(vault::db::OpenVault& v, const vault::ItemId& id) {
    // Three outcomes: a failed read is passed on, a set trash time becomes item_not_found, and
    // only an item without one is read.
    auto trashed = vault::db::read_trashed_at(v, id);
    if (!trashed) return std::unexpected(trashed.error());
    if (*trashed) return std::unexpected(vault::VaultError::item_not_found(id));
    return vault::db::read_item(v, id);
}

}  // namespace

void fill_in_browser(ItemServices& s, const vault::ItemId& item, const std::string& page,
                     const std::optional<std::string>& open, bool submit) {
    if (s.bridge == nullptr) {
        call(s.copy_main_field, item);
        return;
    }
    const vault::SecretString message = fill_page_message(item, page, open, submit, false);
    const auto connections = s.bridge->connections();
    bool sent = false;
    // send stands left of the or, so it runs for each connection; with sent first, the short
    // circuit would stop after the first taker.
    for (std::size_t i = 0; i < connections.size(); ++i) sent = s.bridge->send(i, message) || sent;
    if (sent)
        handed_over(s, item);
    else
        call(s.copy_main_field, item);
}

void open_site_in_new_tab(ItemServices& s, const vault::ItemId& item, const std::string& site) {
    if (s.bridge != nullptr) {
        const auto connections = s.bridge->connections();
        std::optional<std::size_t> chosen;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (!connections[i].ready_pairing) continue;
            // Connections without a ready pairing are never chosen. On equal activity the later
            // one wins because of >=: activities 5, 9, 9 choose index 2.
            if (!chosen || connections[i].last_activity >= connections[*chosen].last_activity) chosen = i;
        }
        if (chosen) {
            const vault::SecretString message = fill_page_message(item, site, std::nullopt, true, true);
            bool sent = false;
            for (std::size_t i = 0; i < connections.size(); ++i) {
                // The message goes to every connection that shares the chosen one's pairing, not
                // to that one alone, and one taker is enough.
                if (connections[i].ready_pairing == connections[*chosen].ready_pairing) {
                    sent = s.bridge->send(i, message) || sent;
                }
            }
            if (sent) {
                handed_over(s, item);
                return;
            }
        }
    }
    // Reached without a bridge, without a paired connection or when no send succeeded. The copy
    // follows even when no opener is set, and the visit is not ended here.
    if (s.opener != nullptr) s.opener->open_url(site);
    call(s.copy_main_field, item);
}

bool save_code_to_item(ItemServices& s, const VaultEntry& entry) {
    if (s.code_links == nullptr || s.vault == nullptr) return false;
    // The code is only looked at here. It leaves the queue after the save has succeeded, so a
    // failure keeps it waiting for another try.
    std::optional<CodeLink> link = s.code_links->oldest();
    if (!link || !entry.can_edit) return false;
    std::optional<vault::Item> saved;
    auto result = s.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        // Read anew under the lock, because the entry comes from the window's list and may be
        // older than the vault.
        auto item = vault::db::read_live_item(v, entry.item_id);
        if (!item) return std::unexpected(item.error());
        auto* login = std::get_if<vault::Login>(&item->content);
        // An item that is no login, or already has a code, is left untouched. The lambda still
        // succeeds, but saved stays empty, so the function answers false without writing an error.
        if (login == nullptr || login->totp) return {};
        login->totp = link->totp;
        vault::touch_updated_at(*item, s.now());
        auto r = vault::db::save_item(v, *item);
        if (!r) return r;
        saved = std::move(*item);
        return {};
    });
    if (!result) {
        if (result.error().kind() != vault::db::VaultErrorKind::Locked) {
            report("save the verification code", result.error());
        }
        return false;
    }
    if (!saved) return false;
    call(s.notify_vault_changed);
    call(s.request_sync);
    s.code_links->drop_oldest();
    call(s.mark_used, entry.item_id);
    call(s.reload_vault);
    if (s.show_toast) {
        const vault::SecretString title = vault::display_title(*saved);
        s.show_toast(i18n::tr("codeLink.added", {{"title", title.view()}}));
    }
    // With two codes waiting, the first save leaves size 1 and the visit goes on; the second save
    // ends it.
    if (s.code_links->size() == 0) call(s.end_visit);
    return true;
}

void edit_with_code(ItemServices& s, const VaultEntry& entry) {
    if (s.code_links == nullptr || s.vault == nullptr) return;
    std::optional<CodeLink> link = s.code_links->oldest();
    if (!link) return;
    // This function does not drop the code from the queue: handing it to the form is not yet a
    // save.
    vault::SecretString uri = code_link_uri(*link);
    auto item = s.vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, entry.item_id); });
    if (!item) {
        if (item.error().kind() != vault::db::VaultErrorKind::Locked) report("read the item", item.error());
        return;
    }
    if (s.open_form_with_code) s.open_form_with_code(std::move(*item), std::move(uri));
}

bool toggle_favorite(ItemServices& s, const vault::ItemId& id) {
    if (s.vault == nullptr) return false;
    // Reading, flipping and saving share one with_unlocked call, so the flip starts from the
    // stored mark and not from what the list shows.
    auto result = s.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        auto item = read_untrashed(v, id);
        if (!item) return std::unexpected(item.error());
        item->favorite = !item->favorite;
        return vault::db::save_item(v, *item);
    });
    if (!result) {
        if (result.error().kind() != vault::db::VaultErrorKind::Locked)
            report("save the item", result.error());
        return false;
    }
    call(s.notify_vault_changed);
    return true;
}

bool save_site(ItemServices& s, const vault::ItemId& id, const PageAddress& page) {
    if (s.vault == nullptr) return false;
    const vault::SecretString origin = page.url.origin();
    // An item of another kind ends the lambda with success but leaves this false, so no hook runs
    // and no page is filled.
    bool changed = false;
    auto result = s.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        auto item = read_untrashed(v, id);
        if (!item) return std::unexpected(item.error());
        auto* login = std::get_if<vault::Login>(&item->content);
        if (login == nullptr) return {};
        // Blank websites go and the others keep their order: a login with one blank and one real
        // website ends with two, the real one and then the origin.
        std::erase_if(login->urls,
                      [](const vault::SecretString& u) { return vault::trim_white_space(u).empty(); });
        login->urls.push_back(origin);
        vault::touch_updated_at(*item, s.now());
        auto r = vault::db::save_item(v, *item);
        changed = r.has_value();
        return r;
    });
    if (!result) {
        if (result.error().kind() != vault::db::VaultErrorKind::Locked)
            report("save the site", result.error());
        return false;
    }
    if (!changed) return false;
    call(s.notify_vault_changed);
    call(s.request_sync);
    call(s.reload_vault);
    // Comes after the save, so the site stays stored even if nobody takes the fill and the main
    // value is copied instead. The fill gets the page's own text, while only its origin was
    // stored, and does not ask to submit.
    fill_in_browser(s, id, page.text, std::nullopt, false);
    return true;
}

void activate_entry(std::span<const VaultEntry> entries, std::size_t index, const WaitingForUser& waiting,
                    ItemServices& s) {
    const auto plan = plan_entry_activation(entries, index, waiting);
    if (!plan) return;
    // The index is not checked here: reading the entry relies on an index outside the span having
    // got no plan.
    const VaultEntry& entry = entries[index];
    switch (plan->kind) {
        case ActivationKind::AnswerAutofill:
            if (s.answer_autofill && s.answer_autofill(entry.item_id)) handed_over(s, entry.item_id);
            return;
        case ActivationKind::SaveCodeToItem:
            save_code_to_item(s, entry);
            return;
        case ActivationKind::SaveCodeReplacing:
            edit_with_code(s, entry);
            return;
        case ActivationKind::FillPage:
        case ActivationKind::FillPageWithProvider:
            // These two plans ask for the form to be submitted; OpenSiteForPage and FillForm pass
            // false.
            fill_in_browser(s, entry.item_id, plan->page, std::nullopt, true);
            return;
        case ActivationKind::OpenSiteForPage:
            fill_in_browser(s, entry.item_id, plan->page, plan->site, false);
            return;
        case ActivationKind::FillForm:
            fill_in_browser(s, entry.item_id, plan->page, std::nullopt, false);
            return;
        case ActivationKind::OpenSiteAndFill:
        case ActivationKind::OpenSiteWithProvider:
        case ActivationKind::OpenSite:
            open_site_in_new_tab(s, entry.item_id, plan->site);
            return;
        case ActivationKind::Default:
            call(s.copy_main_field, entry.item_id);
            return;
    }
}

void run_item_action(PopupState& popup, std::uint8_t code, std::span<const VaultEntry> entries,
                     const WaitingForUser& waiting, ItemServices& s, const ItemMenuHooks& menu,
                     const PopupHooks& popup_hooks) {
    // Two optionals are nested: the outer one says that an item menu is set up, the inner one
    // whether there is a page address to save.
    if (!popup.item_menu_site) return;
    const ItemFlags flags = popup.item_menu_flags;
    if (code == std::uint8_t(ItemAction::Move) && flags.move_state != 0) return;
    // Nothing that asks the service from a computer it signed out, whichever way it was asked.
    if (flags.signed_out &&
        (code == std::uint8_t(ItemAction::Move) || code == std::uint8_t(ItemAction::Share)))
        return;
    // Whatever is needed from the popup is copied before close_popup, which takes it by reference
    // and may change it.
    const std::optional<PageAddress> site = *popup.item_menu_site;
    const vault::ItemId item = popup.item_menu_item;
    close_popup(popup, popup_hooks);
    // The item is found by its id, because its position may have changed since the menu opened;
    // one no longer listed ends the action. The index handed to the hooks counts within this span.
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const VaultEntry& e) { return e.item_id == item; });
    if (found == entries.end()) return;
    const std::size_t index = static_cast<std::size_t>(found - entries.begin());
    const auto with = [](const auto& f, const auto&... args) {
        if (f) f(args...);
    };
    // Codes 0 to 10 are cast as they are. A code such as 11 becomes SaveSiteAndFill first, so the
    // cast never sees a larger number.
    switch (code > 10 ? ItemAction::SaveSiteAndFill : static_cast<ItemAction>(code)) {
        case ItemAction::SaveSiteAndFill:
            if (site) save_site(s, item, *site);
            return;
        case ItemAction::Edit:
            with(menu.open_item_form, item);
            return;
        case ItemAction::Fill:
            activate_entry(entries, index, waiting, s);
            return;
        case ItemAction::Favorite:
            toggle_favorite(s, item);
            return;
        case ItemAction::Share:
            with(menu.open_details_sharing, index);
            return;
        case ItemAction::Move:
            with(menu.move_item_to_space, item);
            return;
        case ItemAction::History:
            // The second argument allows restoring and needs both conditions: access level 1 with
            // spare key state 2 passes true, the same level with state 1 passes false. The history
            // opens either way.
            with(menu.open_item_history, item, flags.access_level >= 1 && flags.spare_key_state == 2);
            return;
        case ItemAction::Archive:
            with(menu.set_archived, index);
            return;
        case ItemAction::Trash:
            with(menu.request_trash, index);
            return;
        case ItemAction::Restore:
            with(menu.restore_item, item);
            return;
        case ItemAction::DeleteForever:
            with(menu.request_delete_forever, item);
            return;
    }
}

}  // namespace kestrava::command::actions
